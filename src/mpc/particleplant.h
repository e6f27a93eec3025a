#pragma once

#include <span>

#include "mpc/plant.h"

class DensityEstimator;
class ParticleEnsemble;

// A stochastic plant: the sample paths of a ParticleEnsemble, driven over
// each sampling interval by the interval's control, and the density that a
// DensityEstimator reads from them on the model's grid (the smoothed
// estimate, renormalised to the surviving mass). The closed loop optimises
// from that estimate, as it would from a measured density.
class ParticlePlant : public Plant {
 public:
  // Keeps references; both must outlive the plant.
  ParticlePlant(ParticleEnsemble& ensemble, DensityEstimator& estimator);

  // Fresh paths from the initial law; x receives their estimate.
  void start(double t0, std::span<double> x) override;
  // Advances the paths over Ts under u; x receives their estimate.
  void apply(double t, double Ts, std::span<const double> u, std::span<double> x) override;

 private:
  ParticleEnsemble& ensemble;
  DensityEstimator& estimator;
};
