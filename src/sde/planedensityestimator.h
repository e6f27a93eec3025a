#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "sde/gaussiankernel.h"
#include "sde/pathdensity.h"

class PlaneGrid;

// The density of an ensemble of N paths in the plane on the nx ny interior
// points (x_i, y_j) of a PlaneGrid, as a StateVector (index i + nx j;
// PathDensity with the cell measure hx hy).
//
// Histogram. Cell (i, j) is [x_i - hx/2, x_i + hx/2) x [y_j - hy/2, y_j +
// hy/2); the half cells between the boundary and the outermost grid points
// belong to the outermost cells, as on the interval. With c_ij surviving
// paths in cell (i, j), rho_ij = c_ij / (N hx hy), so that hx hy sum rho_ij
// is the surviving fraction of the paths.
//
// Estimate. The histogram smoothed by the product of two discrete Gaussian
// kernels (GaussianKernel) of the same width, along the rows and then along
// the columns, with zero values beyond the boundary, then scaled so that its
// mass is the surviving fraction again. width = 0 leaves the histogram as it
// is.
//
// Moments of a StateVector rho with the same quadrature: mass hx hy sum
// rho_ij, the mean m = sum (x_i, y_j) rho_ij / sum rho_ij and the covariance
// sum (x_i - m_x)(y_j - m_y) rho_ij / sum rho_ij and its like.
class PlaneDensityEstimator final : public PathDensity {
 public:
  struct Settings {
    // The standard deviation of the kernels in units of x and of y; 0 keeps
    // the histogram.
    double kernelWidth = 0.02;
  };

  // Throws std::invalid_argument when the kernel width is negative or not
  // finite.
  PlaneDensityEstimator(const PlaneGrid& grid, const Settings& settings);

  // positions: (x, y) of each path, path after path.
  void histogram(std::span<const double> positions, std::span<const std::uint8_t> absorbed,
                 std::span<double> rho) const override;
  void estimate(std::span<const double> positions, std::span<const std::uint8_t> absorbed,
                std::span<double> rho) override;

  struct Moments {
    double mass = 0.0;
    std::array<double, 2> mean{};
    // xx, yy, xy.
    std::array<double, 3> covariance{};
  };
  Moments moments(std::span<const double> rho) const;
  // The means of x and y, the variances of x and y and their covariance.
  LawMoments densityMoments(std::span<const double> rho) const override;

 private:
  int nx;
  int ny;
  double hx;
  double hy;
  double x0;
  double y0;
  std::vector<double> xPoints;
  std::vector<double> yPoints;
  GaussianKernel xKernel;
  GaussianKernel yKernel;
  std::vector<double> work;
  std::vector<double> rows;
};
