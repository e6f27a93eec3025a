#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sde/lawmoments.h"

// The density of an ensemble of N paths on the interior points of a grid,
// in one or two dimensions, as a StateVector: the histogram of the cells
// around the points, c / (N w) for c surviving paths in a cell of measure w
// (h on the interval, hx hy in the plane), so that w sum_i rho_i, the mass
// the model's quadrature gives a state with zero boundary values, is the
// surviving fraction; a smoothed estimate of the same mass; the moments of a
// StateVector; and the norms of the same quadrature,
//
//   ||v|| = sqrt(w sum v_i^2),   ||a - b||,
//
// with the sampling noise of a histogram: the root mean square of
// ||rho^ - rho|| / ||rho|| for the histogram rho^ of N paths drawn from the
// density rho. The count of cell i is binomial with p_i = rho_i w, so E w
// sum (rho^_i - rho_i)^2 = sum_i rho_i (1 - rho_i w) / N (negative values of
// rho count as 0).
class PathDensity {
 public:
  PathDensity(int stateDim, double cellWeight) : stateDim(stateDim), weight(cellWeight) {}
  virtual ~PathDensity() = default;

  PathDensity(const PathDensity&) = delete;
  PathDensity& operator=(const PathDensity&) = delete;

  // positions: the paths' coordinates (dimension values per path), absorbed:
  // one entry per path (1 for a path that is gone); rho: stateDim values.
  virtual void histogram(std::span<const double> positions, std::span<const std::uint8_t> absorbed,
                         std::span<double> rho) const = 0;
  virtual void estimate(std::span<const double> positions, std::span<const std::uint8_t> absorbed,
                        std::span<double> rho) = 0;
  // The means and the second central moments of rho / (w sum rho_i), in
  // the order of the paths' sampleMoments.
  virtual LawMoments densityMoments(std::span<const double> rho) const = 0;

  int getStateDim() const { return stateDim; }
  double getCellWeight() const { return weight; }
  // w sum rho_i.
  double mass(std::span<const double> rho) const;
  double l2Norm(std::span<const double> v) const;
  double l2Distance(std::span<const double> a, std::span<const double> b) const;
  double samplingNoise(std::span<const double> rho, long long N) const;

 protected:
  // The kernel width of an estimator, checked: throws std::invalid_argument
  // when it is negative or not finite.
  static double checkedKernelWidth(double kernelWidth);
  // The cell [c_i - h/2, c_i + h/2) of the coordinate c on an axis of n
  // points c_i = c0 + i h (inverseH = 1 / h), the half cells at the ends
  // in the outermost ones.
  static int cellIndex(double c, double c0, double inverseH, int n) {
    const double s = std::floor((c - c0) * inverseH + 0.5);
    return s < 0.0 ? 0 : (s > n - 1 ? n - 1 : static_cast<int>(s));
  }
  // Counts of N paths per cell into the density counts / (N w).
  void countsToDensity(std::span<double> rho, std::size_t N) const;
  // rho scaled to the mass `target` (unless it has none).
  void rescale(std::span<double> rho, double target) const;

 private:
  int stateDim;
  double weight;
};
