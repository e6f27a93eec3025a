#include "model/explicitsteplimit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The bound f(w) of one grid point; +infinity where lambda vanishes.
double stepBound(double P, double Q, double R, double w) {
  const double decay = P + Q * w;
  const double denominator = w * decay * decay + R * R * (2 - w) * (3 + w) * (3 + w) / 9;
  return denominator > 0 ? 2 * decay / denominator : std::numeric_limits<double>::infinity();
}

// The least f on (0, 2]: the limit at w -> 0, a scan of `samples` points,
// then golden-section refinement around the least sample.
double leastBound(double P, double Q, double R) {
  constexpr int samples = 64;
  const double infinity = std::numeric_limits<double>::infinity();
  double least = R != 0 ? P / (R * R) : infinity;
  int best = samples;
  for (int k = 1; k <= samples; ++k) {
    const double value = stepBound(P, Q, R, 2.0 * k / samples);
    if (value < least) {
      least = value;
      best = k;
    }
  }
  double lo = 2.0 * (best - 1) / samples;
  double hi = std::min(2.0, 2.0 * (best + 1) / samples);
  const double ratio = 0.6180339887498949;
  for (int iteration = 0; iteration < 40; ++iteration) {
    const double a = hi - ratio * (hi - lo);
    const double b = lo + ratio * (hi - lo);
    const double fa = stepBound(P, Q, R, a);
    const double fb = stepBound(P, Q, R, b);
    least = std::min({least, fa, fb});
    if (fa < fb) {
      hi = b;
    } else {
      lo = a;
    }
  }
  return least;
}

}  // namespace

double explicitStepLimit(std::span<const double> drift, std::span<const double> diffusion,
                         double maxAbsDrift, double h) {
  double limit = std::numeric_limits<double>::infinity();
  const double Q = maxAbsDrift / (3 * h);
  for (std::size_t i = 0; i < drift.size(); ++i) {
    const double P = diffusion[i] / (h * h);
    const double R = drift[i] / h;
    // f falls to 0 as any of P, Q, |R| grows without bound.
    if (!std::isfinite(P) || !std::isfinite(Q) || !std::isfinite(R)) {
      return 0.0;
    }
    limit = std::min(limit, leastBound(P, Q, R));
  }
  return limit;
}
