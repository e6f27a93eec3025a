/*
 * Reduces the surviving positions to sample moments and their standard errors. Two passes over the
 * paths give the mean and then the central sums; sampleMoments packs the result as a LawMoments.
 */
#include "sde/particleensemble.h"

#include <algorithm>
#include <cmath>

ParticleEnsemble::Moments ParticleEnsemble::moments() const {
  Moments m;
  const std::span<const double> positions = getPositions();
  const std::span<const std::uint8_t> absorbed = getAbsorbed();
  const long long n = size();
  double sum = 0.0;
  for (long long p = 0; p < n; ++p) {
    if (absorbed[p] == 0) {
      sum += positions[p];
      ++m.survivors;
    }
  }
  // Without survivors every moment stays 0, which avoids dividing by zero.
  if (m.survivors == 0) {
    return m;
  }
  m.mean = sum / static_cast<double>(m.survivors);
  double squares = 0.0;
  double fourth = 0.0;
  for (long long p = 0; p < n; ++p) {
    if (absorbed[p] == 0) {
      const double d = positions[p] - m.mean;
      const double d2 = d * d;
      squares += d2;
      fourth += d2 * d2;
    }
  }
  const double count = static_cast<double>(m.survivors);
  // A single survivor has no spread to divide by survivors - 1.
  m.variance = m.survivors > 1 ? squares / (count - 1.0) : 0.0;
  m.fourthMoment = fourth / count;
  return m;
}

LawMoments ParticleEnsemble::sampleMoments() const {
  const Moments m = moments();
  LawMoments law;
  law.means = 1;
  law.spreads = 1;
  law.value = {m.mean, m.variance};
  law.standardError = {m.meanStandardError(), m.varianceStandardError()};
  return law;
}

double ParticleEnsemble::Moments::meanStandardError() const {
  return survivors > 0 ? std::sqrt(variance / static_cast<double>(survivors)) : 0.0;
}

double ParticleEnsemble::Moments::varianceStandardError() const {
  if (survivors == 0) {
    return 0.0;
  }
  // The two divisors differ, so this can be negative: survivors at 1 and 3 give variance 2, fourth
  // moment 1 and excess -3, which counts as 0.
  const double excess = fourthMoment - variance * variance;
  return std::sqrt(std::max(0.0, excess) / static_cast<double>(survivors));
}
