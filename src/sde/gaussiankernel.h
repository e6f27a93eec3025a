#pragma once

#include <cstddef>
#include <span>
#include <vector>

// The discrete Gaussian kernel of a density estimate along one axis of a
// grid of n points with spacing h: w_m = g_m / sum_l g_l, g_m = exp(-(m h)^2
// / (2 width^2)) for |m| <= M = min(n, ceil(4 width / h)). width = 0 gives
// the single weight w_0 = 1.
class GaussianKernel {
 public:
  // width >= 0 and finite, h > 0.
  GaussianKernel(double width, double h, int n);

  // out_i = sum_m w_m in_{i+m} over the m with 0 <= i + m < n (the values
  // beyond the ends are zero), for the n values in_i = in[i stride] and
  // out_i = out[i stride].
  void smooth(const double* in, double* out, int n, std::ptrdiff_t stride) const;

  // The weights w_{-M} .. w_M.
  std::span<const double> weights() const { return w; }

 private:
  std::vector<double> w;
};
