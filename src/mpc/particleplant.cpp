#include "mpc/particleplant.h"

#include "sde/densityestimator.h"
#include "sde/particleensemble.h"

ParticlePlant::ParticlePlant(ParticleEnsemble& ensemble, DensityEstimator& estimator)
    : ensemble(ensemble), estimator(estimator) {}

void ParticlePlant::start(double /*t0*/, std::span<double> x) {
  ensemble.reset();
  estimator.estimate(ensemble.getPositions(), ensemble.getAbsorbed(), x);
}

void ParticlePlant::apply(double t, double Ts, std::span<const double> u, std::span<double> x) {
  ensemble.advance(t, u, Ts);
  estimator.estimate(ensemble.getPositions(), ensemble.getAbsorbed(), x);
}
