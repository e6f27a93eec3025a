/*
 * Reduces the surviving paths to sample moments in two passes, the means first and then the
 * central sums about them, and flattens the result into a LawMoments. Absorbed paths are skipped
 * in both passes.
 */
#include "sde/planeparticleensemble.h"

#include <algorithm>
#include <cmath>
#include <span>

PlaneParticleEnsemble::Moments PlaneParticleEnsemble::moments() const {
  Moments m;
  const std::span<const double> xy = getPositions();
  const std::span<const std::uint8_t> absorbed = getAbsorbed();
  const long long n = size();
  double sumX = 0.0;
  double sumY = 0.0;
  for (long long p = 0; p < n; ++p) {
    if (absorbed[p] == 0) {
      sumX += xy[2 * p];
      sumY += xy[2 * p + 1];
      ++m.survivors;
    }
  }
  // Without survivors all moments stay zero and no division by a zero count is reached.
  if (m.survivors == 0) {
    return m;
  }
  const double count = static_cast<double>(m.survivors);
  m.mean = {sumX / count, sumY / count};
  // Second and fourth central sums: xx, yy, xy.
  std::array<double, 3> second{};
  std::array<double, 3> fourth{};
  for (long long p = 0; p < n; ++p) {
    if (absorbed[p] == 0) {
      const double dx = xy[2 * p] - m.mean[0];
      const double dy = xy[2 * p + 1] - m.mean[1];
      const std::array<double, 3> products = {dx * dx, dy * dy, dx * dy};
      for (int e = 0; e < 3; ++e) {
        second[e] += products[e];
        fourth[e] += products[e] * products[e];
      }
    }
  }
  for (int e = 0; e < 3; ++e) {
    m.covariance[e] = m.survivors > 1 ? second[e] / (count - 1.0) : 0.0;
    // The covariance has divisor n - 1 but the fourth moment n, so a small sample can make this
    // negative: x = 0 and 2 give 2 / 2 - 2 * 2 = -3, which is held at 0 before the root.
    const double excess = fourth[e] / count - m.covariance[e] * m.covariance[e];
    m.covarianceStandardError[e] = std::sqrt(std::max(0.0, excess) / count);
  }
  for (int k = 0; k < 2; ++k) {
    m.meanStandardError[k] = std::sqrt(m.covariance[k] / count);
  }
  return m;
}

LawMoments PlaneParticleEnsemble::sampleMoments() const {
  const Moments m = moments();
  LawMoments law;
  law.means = 2;
  law.spreads = 3;
  // The two means must precede the three spreads, in the same order as the errors below.
  law.value = {m.mean[0], m.mean[1], m.covariance[0], m.covariance[1], m.covariance[2]};
  law.standardError = {m.meanStandardError[0], m.meanStandardError[1], m.covarianceStandardError[0],
                       m.covarianceStandardError[1], m.covarianceStandardError[2]};
  return law;
}
