/*
 * Turns a table of cell values into running sums once, then answers each sample with two binary
 * searches. The constructor keeps one running sum per row of cells, restarting at zero in each
 * row, and one over the row totals; sample picks a row from the second and then a cell from that
 * row's slice of the first. The sums are not normalised, so sample scales each uniform by the last
 * entry of the sums it searches.
 */
#include "model/planecelllaw.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

namespace {

// The index k of the first cumulative value above target (clamped to the
// last), and the fraction of its step below target.
std::size_t invert(const double* cumulative, std::size_t count, double target, double& fraction) {
  // The search is for a strictly greater entry: in {0, 2, 2, 5} the target 2 gives k = 3, with
  // below = 2, step = 3 and fraction 0.
  const double* found = std::upper_bound(cumulative, cumulative + count, target);
  std::size_t k = static_cast<std::size_t>(found - cumulative);
  // A target equal to the last sum, as from a uniform of 1, finds the end of the array; the clamp
  // keeps k a valid index.
  k = std::min(k, count - 1);
  // Steps of zero mass are never chosen: upper_bound skips them.
  const double below = k == 0 ? 0.0 : cumulative[k - 1];
  const double step = cumulative[k] - below;
  fraction = step > 0.0 ? std::clamp((target - below) / step, 0.0, 1.0) : 0.5;
  return k;
}

}  // namespace

PlaneCellLaw::PlaneCellLaw(const Rectangle& rectangle, int mx, int my,
                           std::span<const double> values)
    : r(rectangle),
      mx(mx),
      my(my),
      cellCumulative(static_cast<std::size_t>(mx) * static_cast<std::size_t>(my)),
      rowCumulative(static_cast<std::size_t>(my)) {
  if (mx < 1 || my < 1 || values.size() != cellCumulative.size()) {
    throw std::invalid_argument("PlaneCellLaw: the values are not mx my cells");
  }
  double total = 0.0;
  for (std::size_t j = 0; j < rowCumulative.size(); ++j) {
    double row = 0.0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(mx); ++i) {
      const double v = values[i + static_cast<std::size_t>(mx) * j];
      // The negated comparison also rejects NaN. A negative value would make the sums decrease,
      // and the binary search needs them sorted.
      if (!(v >= 0.0) || !std::isfinite(v)) {
        throw std::invalid_argument("PlaneCellLaw: a density value is negative or not finite");
      }
      row += v;
      cellCumulative[i + static_cast<std::size_t>(mx) * j] = row;
    }
    total += row;
    rowCumulative[j] = total;
  }
  // Finite values can still overflow when added, so the total is tested as well.
  if (!(total > 0.0) || !std::isfinite(total)) {
    throw std::invalid_argument("PlaneCellLaw: the density has no positive mass");
  }
}

void PlaneCellLaw::sample(double u1, double u2, double& x, double& y) const {
  double fy = 0.0;
  const std::size_t j =
      invert(rowCumulative.data(), rowCumulative.size(), u1 * rowCumulative.back(), fy);
  const double* row = cellCumulative.data() + static_cast<std::size_t>(mx) * j;
  double fx = 0.0;
  const std::size_t i =
      invert(row, static_cast<std::size_t>(mx), u2 * row[static_cast<std::size_t>(mx) - 1], fx);
  const double hx = (r.x1 - r.x0) / mx;
  const double hy = (r.y1 - r.y0) / my;
  x = r.x0 + (static_cast<double>(i) + fx) * hx;
  y = r.y0 + (static_cast<double>(j) + fy) * hy;
}
