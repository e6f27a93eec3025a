/*
 * Turns node values into a piecewise linear density that can be evaluated and sampled. The
 * constructor cleans the values and adds up the cell masses once; value interpolates the nodes,
 * while sample searches the running masses and then solves within one cell. The density need not
 * have mass 1, since sample scales its target by the total.
 */
#include "model/griddensity.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

GridDensity::GridDensity(double a, double b, std::span<const double> values)
    : a(a), h((b - a) / static_cast<double>(values.size() - 1)) {
  if (values.size() < 2) {
    throw std::invalid_argument("a density on a grid needs at least 2 values");
  }
  nodes.reserve(values.size());
  for (const double v : values) {
    // NaN fails v > 0 and so becomes 0 as well.
    nodes.push_back(v > 0.0 && std::isfinite(v) ? v : 0.0);
  }
  cumulative.assign(values.size(), 0.0);
  for (std::size_t k = 1; k < nodes.size(); ++k) {
    cumulative[k] = cumulative[k - 1] + h * (nodes[k - 1] + nodes[k]) / 2;
  }
  // Written as a negation so that a NaN mass is rejected too. An interval with b <= a also ends
  // here, because h is then not positive.
  if (!(mass() > 0.0) || !std::isfinite(mass())) {
    throw std::invalid_argument("a density on a grid needs a positive, finite mass");
  }
}

double GridDensity::value(double x) const {
  const double position = (x - a) / h;
  if (!(position >= 0.0) || position > static_cast<double>(nodes.size() - 1)) {
    return 0.0;
  }
  // The cap matters at x = b: with 3 nodes position is 2, k becomes 1 and s = 1, which returns the
  // last node.
  const auto k = std::min(static_cast<std::size_t>(position), nodes.size() - 2);
  const double s = position - static_cast<double>(k);
  return (1 - s) * nodes[k] + s * nodes[k + 1];
}

double GridDensity::sample(double z) const {
  const double target = 0.5 * std::erfc(-z / std::sqrt(2.0)) * mass();
  // The cell k with cumulative[k] <= target < cumulative[k + 1].
  const auto above = std::upper_bound(cumulative.begin(), cumulative.end(), target);
  // Cells without mass are skipped: for cumulative 0, 1, 1, 2 and target 1, above is at index 3
  // and k = 2. The clamp keeps a target equal to the whole mass in the last cell.
  const std::size_t k =
      std::clamp<std::size_t>(static_cast<std::size_t>(above - cumulative.begin()), 1,
                              nodes.size() - 1) -
      1;
  const double left = (target - cumulative[k]) / h;
  const double v = nodes[k];
  const double slope = nodes[k + 1] - v;
  const double root = v * v + 2 * slope * left;
  const double denominator = v + std::sqrt(std::max(root, 0.0));
  // With v = 0, slope = 2 and left = 0.25, root and denominator are 1 and s = 0.5. A zero
  // denominator gives no root to compute, so the middle of the cell is taken.
  const double s = denominator > 0.0 ? std::clamp(2 * left / denominator, 0.0, 1.0) : 0.5;
  return a + (static_cast<double>(k) + s) * h;
}
