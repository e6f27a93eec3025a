/*
 * Turns sampled path positions into a density on the grid points and reduces such a density to
 * mass, mean and variance. The estimate bins the positions into the member work, smooths that into
 * rho and rescales rho with the histogram's mass. Since work is shared between calls, estimate
 * must not run concurrently on one object, while histogram writes only to the caller's rho.
 */
#include "sde/densityestimator.h"

#include <algorithm>
#include <cmath>

#include "common/allocation.h"
#include "model/uniformgrid.h"

DensityEstimator::DensityEstimator(const UniformGrid& grid, const Settings& settings)
    : PathDensity(grid.size(), grid.spacing()),
      h(grid.spacing()),
      x0(grid.point(0)),
      kernel(checkedKernelWidth(settings.kernelWidth), grid.spacing(), grid.size()) {
  const int n = getStateDim();
  gridPoints = allocateArray<double>(n);
  for (int i = 0; i < n; ++i) {
    gridPoints[i] = grid.point(i);
  }
  work = allocateArray<double>(n);
}

void DensityEstimator::histogram(std::span<const double> positions,
                                 std::span<const std::uint8_t> absorbed,
                                 std::span<double> rho) const {
  const int stateDim = getStateDim();
  std::fill(rho.begin(), rho.end(), 0.0);
  const double inverseH = 1.0 / h;
  const std::size_t n = positions.size();
  for (std::size_t p = 0; p < n; ++p) {
    // Absorbed paths enter no cell, yet the n handed to countsToDensity still includes them.
    if (absorbed[p] == 0) {
      rho[cellIndex(positions[p], x0, inverseH, stateDim)] += 1.0;
    }
  }
  countsToDensity(rho, n);
}

void DensityEstimator::estimate(std::span<const double> positions,
                                std::span<const std::uint8_t> absorbed, std::span<double> rho) {
  histogram(positions, absorbed, work);
  // Taken before smoothing, because rescale needs the mass of the unsmoothed histogram.
  const double histogramMass = mass(work);
  kernel.smooth(work.data(), rho.data(), getStateDim(), 1);
  rescale(rho, histogramMass);
}

DensityEstimator::Moments DensityEstimator::moments(std::span<const double> rho) const {
  const int stateDim = getStateDim();
  Moments m;
  double sum = 0.0;
  double first = 0.0;
  for (int i = 0; i < stateDim; ++i) {
    sum += rho[i];
    first += gridPoints[i] * rho[i];
  }
  m.mass = h * sum;
  // Without mass the divisions below would be 0 / 0, so only the mass is filled in.
  if (sum == 0.0) {
    return m;
  }
  // The spacing h cancels in both ratios. Points 1 and 2 with densities 1 and 3 give mean 7 / 4 =
  // 1.75 and variance 0.75 / 4 = 0.1875.
  m.mean = first / sum;
  double second = 0.0;
  for (int i = 0; i < stateDim; ++i) {
    const double d = gridPoints[i] - m.mean;
    second += d * d * rho[i];
  }
  m.variance = second / sum;
  return m;
}

LawMoments DensityEstimator::densityMoments(std::span<const double> rho) const {
  const Moments m = moments(rho);
  LawMoments law;
  law.means = 1;
  law.spreads = 1;
  law.value = {m.mean, m.variance};
  return law;
}
