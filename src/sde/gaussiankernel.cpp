/*
 * Builds a truncated, normalised Gaussian once and applies it by direct summation along one axis
 * of a grid, whose values may lie a stride apart.
 */
#include "sde/gaussiankernel.h"

#include <algorithm>
#include <cmath>

#include "common/allocation.h"

// With h = 0.5 and width = 1, M is 8 and there are 17 weights. The minimum is taken in double, so
// a huge ratio is never cast.
GaussianKernel::GaussianKernel(double width, double h, int n) {
  // Half width M; the kernel never reaches farther than the grid is long.
  const long long M =
      static_cast<long long>(std::min(static_cast<double>(n), std::ceil(4.0 * width / h)));
  w = allocateArray<double>(2 * M + 1);
  double sum = 0.0;
  for (long long m = -M; m <= M; ++m) {
    const double r = static_cast<double>(m) * h / width;
    // At width 0 the quotient r is 0 / 0, so the centre weight is set directly.
    const double g = m == 0 ? 1.0 : std::exp(-0.5 * (r * r));
    w[m + M] = g;
    sum += g;
  }
  for (double& value : w) {
    value /= sum;
  }
}

// The arrays must not overlap, since in[i + m] with m < 0 is read after out[i + m] is written.
void GaussianKernel::smooth(const double* in, double* out, int n, std::ptrdiff_t stride) const {
  const long long M = static_cast<long long>(w.size() / 2);
  for (int i = 0; i < n; ++i) {
    const long long lo = std::max<long long>(-M, -i);
    const long long hi = std::min<long long>(M, n - 1 - i);
    double s = 0.0;
    for (long long m = lo; m <= hi; ++m) {
      s += w[m + M] * in[(i + m) * stride];
    }
    out[i * stride] = s;
  }
}
