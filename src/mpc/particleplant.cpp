/*
 * Both calls first redraw or advance the sample paths and then have x filled with their estimated
 * density; the paths themselves never see the incoming x.
 */
#include "mpc/particleplant.h"

#include "sde/pathdensity.h"
#include "sde/samplepaths.h"

ParticlePlant::ParticlePlant(SamplePaths& ensemble, PathDensity& estimator)
    : ensemble(ensemble), estimator(estimator) {}

void ParticlePlant::start(double /*t0*/, std::span<double> x) {
  ensemble.reset();
  estimator.estimate(ensemble.getPositions(), ensemble.getAbsorbed(), x);
}

void ParticlePlant::apply(double t, double Ts, std::span<const double> u, std::span<double> x) {
  ensemble.advance(t, u, Ts);
  estimator.estimate(ensemble.getPositions(), ensemble.getAbsorbed(), x);
}
