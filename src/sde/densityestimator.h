#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sde/gaussiankernel.h"
#include "sde/pathdensity.h"

class UniformGrid;

// The density of an ensemble of N paths on the interior grid points
// x_i = x_0 + i h (i = 0 .. n-1) of a UniformGrid, as a StateVector
// (PathDensity with the cell measure h).
//
// Histogram. Cell i is [x_i - h/2, x_i + h/2); the half cells between the
// ends of the interval and the outermost grid points belong to cells 0 and
// n-1. With c_i surviving paths in cell i, rho_i = c_i / (N h), so that
// h sum_i rho_i, the mass that the model's trapezoidal rule gives a state
// with zero end values, is the surviving fraction of the paths.
//
// Estimate. The histogram convolved with the discrete Gaussian kernel
// (GaussianKernel) of the given width, with zero values beyond the ends,
// then scaled so that its mass is the surviving fraction again (what the
// kernel carried past the ends is put back). width = 0 leaves the histogram
// as it is.
//
// Moments of a StateVector rho with the same quadrature: mass h sum rho_i,
// mean sum x_i rho_i / sum rho_i and variance
// sum (x_i - mean)^2 rho_i / sum rho_i.
class DensityEstimator final : public PathDensity {
 public:
  struct Settings {
    // The standard deviation of the kernel in units of x; 0 keeps the
    // histogram.
    double kernelWidth = 0.02;
  };

  // Throws std::invalid_argument when the kernel width is negative or not
  // finite.
  DensityEstimator(const UniformGrid& grid, const Settings& settings);

  void histogram(std::span<const double> positions, std::span<const std::uint8_t> absorbed,
                 std::span<double> rho) const override;
  void estimate(std::span<const double> positions, std::span<const std::uint8_t> absorbed,
                std::span<double> rho) override;

  struct Moments {
    double mass = 0.0;
    double mean = 0.0;
    double variance = 0.0;
  };
  Moments moments(std::span<const double> rho) const;
  // The mean and the variance.
  LawMoments densityMoments(std::span<const double> rho) const override;

  // The kernel weights w_{-M} .. w_M.
  std::span<const double> getKernel() const { return kernel.weights(); }

 private:
  double h;
  double x0;
  std::vector<double> gridPoints;
  GaussianKernel kernel;
  std::vector<double> work;
};
