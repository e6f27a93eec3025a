#pragma once

#include <cstdint>
#include <span>
#include <vector>

class UniformGrid;

// The density of an ensemble of N paths on the interior grid points
// x_i = x_0 + i h (i = 0 .. n-1) of a UniformGrid, as a StateVector.
//
// Histogram. Cell i is [x_i - h/2, x_i + h/2); the half cells between the
// ends of the interval and the outermost grid points belong to cells 0 and
// n-1. With c_i surviving paths in cell i, rho_i = c_i / (N h), so that
// h sum_i rho_i, the mass that the model's trapezoidal rule gives a state
// with zero end values, is the surviving fraction of the paths.
//
// Estimate. The histogram convolved with the discrete Gaussian kernel
// w_m = g_m / sum_l g_l, g_m = exp(-(m h)^2 / (2 width^2)) for
// |m| <= ceil(4 width / h), with zero values beyond the ends, then scaled so
// that its mass is the surviving fraction again (what the kernel carried
// past the ends is put back). width = 0 leaves the histogram as it is.
//
// Moments of a StateVector rho with the same quadrature: mass h sum rho_i,
// mean sum x_i rho_i / sum rho_i and variance
// sum (x_i - mean)^2 rho_i / sum rho_i.
class DensityEstimator {
 public:
  struct Settings {
    // The standard deviation of the kernel in units of x; 0 keeps the
    // histogram.
    double kernelWidth = 0.02;
  };

  // Throws std::invalid_argument when the kernel width is negative or not
  // finite.
  DensityEstimator(const UniformGrid& grid, const Settings& settings);

  DensityEstimator(const DensityEstimator&) = delete;
  DensityEstimator& operator=(const DensityEstimator&) = delete;

  // positions and absorbed: one entry per path of the ensemble (absorbed 1
  // for a path that is gone); rho: stateDim values.
  void histogram(std::span<const double> positions, std::span<const std::uint8_t> absorbed,
                 std::span<double> rho) const;
  void estimate(std::span<const double> positions, std::span<const std::uint8_t> absorbed,
                std::span<double> rho);

  struct Moments {
    double mass = 0.0;
    double mean = 0.0;
    double variance = 0.0;
  };
  Moments moments(std::span<const double> rho) const;
  // sqrt(h sum v_i^2) and sqrt(h sum (a_i - b_i)^2).
  double l2Norm(std::span<const double> v) const;
  double l2Distance(std::span<const double> a, std::span<const double> b) const;
  // The root mean square of ||rho^ - rho|| / ||rho|| for the histogram rho^
  // of N paths drawn from the density rho: the count of cell i is binomial
  // with p_i = rho_i h, so E h sum (rho^_i - rho_i)^2 =
  // sum_i rho_i (1 - rho_i h) / N (negative values of rho count as 0).
  double samplingNoise(std::span<const double> rho, long long N) const;

  int getStateDim() const { return stateDim; }
  // The kernel weights w_{-M} .. w_M.
  std::span<const double> getKernel() const { return kernel; }

 private:
  int stateDim;
  double h;
  double x0;
  std::vector<double> gridPoints;
  std::vector<double> kernel;
  std::vector<double> work;
};
