#pragma once

#include <span>

#include "mpc/plant.h"

class PathDensity;
class SamplePaths;

// A stochastic plant: sample paths (a ParticleEnsemble on the interval, a
// PlaneParticleEnsemble in the plane), driven over each sampling interval
// by the interval's control, and the density that an estimator of the same
// dimension (DensityEstimator, PlaneDensityEstimator) reads from them on the
// model's grid (the smoothed estimate, renormalised to the surviving mass). The closed loop
// optimises from that estimate, as it would from a measured density.
class ParticlePlant : public Plant {
 public:
  // Keeps references; both must outlive the plant.
  ParticlePlant(SamplePaths& ensemble, PathDensity& estimator);

  // Fresh paths from the initial law; x receives their estimate.
  void start(double t0, std::span<double> x) override;
  // Advances the paths over Ts under u; x receives their estimate.
  void apply(double t, double Ts, std::span<const double> u, std::span<double> x) override;

 private:
  SamplePaths& ensemble;
  PathDensity& estimator;
};
