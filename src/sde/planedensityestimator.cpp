/*
 * Turns the positions of plane paths into a density on the grid and computes the moments of such a
 * density. An estimate goes through two buffers: the histogram is binned into work, smoothed along
 * x into rows, then along y into the result. Values are stored row by row, with x running fastest,
 * and every loop uses that layout.
 */
#include "sde/planedensityestimator.h"

#include <algorithm>
#include <cmath>

#include "common/allocation.h"
#include "model/planegrid.h"

// One width serves both axes, so unequal spacings give kernels with different numbers of weights
// but the same physical spread.
PlaneDensityEstimator::PlaneDensityEstimator(const PlaneGrid& grid, const Settings& settings)
    : PathDensity(grid.size(), grid.cellArea()),
      nx(grid.nx()),
      ny(grid.ny()),
      hx(grid.x().spacing()),
      hy(grid.y().spacing()),
      x0(grid.x().point(0)),
      y0(grid.y().point(0)),
      xKernel(checkedKernelWidth(settings.kernelWidth), grid.x().spacing(), grid.nx()),
      yKernel(settings.kernelWidth, grid.y().spacing(), grid.ny()) {
  xPoints = allocateArray<double>(nx);
  for (int i = 0; i < nx; ++i) {
    xPoints[i] = grid.x().point(i);
  }
  yPoints = allocateArray<double>(ny);
  for (int j = 0; j < ny; ++j) {
    yPoints[j] = grid.y().point(j);
  }
  // Scratch space reused by every estimate, which therefore must not run twice at the same time on
  // one object.
  work = allocateArray<double>(grid.size());
  rows = allocateArray<double>(grid.size());
}

// Coordinates are interleaved as x, y per path. With nx = 100, a path in column 3 of row 2 is
// counted at index 203.
void PlaneDensityEstimator::histogram(std::span<const double> positions,
                                      std::span<const std::uint8_t> absorbed,
                                      std::span<double> rho) const {
  std::fill(rho.begin(), rho.end(), 0.0);
  const double inverseHx = 1.0 / hx;
  const double inverseHy = 1.0 / hy;
  const std::size_t n = absorbed.size();
  for (std::size_t p = 0; p < n; ++p) {
    if (absorbed[p] == 0) {
      const int i = cellIndex(positions[2 * p], x0, inverseHx, nx);
      const int j = cellIndex(positions[2 * p + 1], y0, inverseHy, ny);
      rho[i + static_cast<std::size_t>(nx) * j] += 1.0;
    }
  }
  // n includes the absorbed paths, so the mass becomes the surviving fraction and not 1.
  countsToDensity(rho, n);
}

// The Gaussian is a product of one factor in x and one in y, so two passes along the axes replace
// a sum over a two-dimensional neighbourhood.
void PlaneDensityEstimator::estimate(std::span<const double> positions,
                                     std::span<const std::uint8_t> absorbed,
                                     std::span<double> rho) {
  histogram(positions, absorbed, work);
  // Taken before smoothing, which loses what falls beyond the edges; the final rescale restores
  // this mass.
  const double histogramMass = mass(work);
  for (int j = 0; j < ny; ++j) {
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(nx) * j;
    xKernel.smooth(work.data() + row, rows.data() + row, nx, 1);
  }
  for (int i = 0; i < nx; ++i) {
    // Column i starts at offset i and its neighbours lie nx entries apart, hence the stride.
    yKernel.smooth(rows.data() + i, rho.data() + i, ny, nx);
  }
  rescale(rho, histogramMass);
}

PlaneDensityEstimator::Moments PlaneDensityEstimator::moments(std::span<const double> rho) const {
  Moments m;
  double sum = 0.0;
  double firstX = 0.0;
  double firstY = 0.0;
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      const double r = rho[i + static_cast<std::size_t>(nx) * j];
      sum += r;
      firstX += xPoints[i] * r;
      firstY += yPoints[j] * r;
    }
  }
  m.mass = getCellWeight() * sum;
  // An empty density has no mean to divide out; mean and covariance keep their initial values.
  if (sum == 0.0) {
    return m;
  }
  m.mean = {firstX / sum, firstY / sum};
  // The order is xx, yy, xy, which densityMoments passes on unchanged. The sums need the finished
  // mean, hence a second pass.
  std::array<double, 3> second{};
  for (int j = 0; j < ny; ++j) {
    const double dy = yPoints[j] - m.mean[1];
    for (int i = 0; i < nx; ++i) {
      const double r = rho[i + static_cast<std::size_t>(nx) * j];
      const double dx = xPoints[i] - m.mean[0];
      second[0] += dx * dx * r;
      second[1] += dy * dy * r;
      second[2] += dx * dy * r;
    }
  }
  for (int e = 0; e < 3; ++e) {
    m.covariance[e] = second[e] / sum;
  }
  return m;
}

// The standard errors stay 0, since a density on a grid is not a sample.
LawMoments PlaneDensityEstimator::densityMoments(std::span<const double> rho) const {
  const Moments m = moments(rho);
  LawMoments law;
  law.means = 2;
  law.spreads = 3;
  law.value = {m.mean[0], m.mean[1], m.covariance[0], m.covariance[1], m.covariance[2]};
  return law;
}
