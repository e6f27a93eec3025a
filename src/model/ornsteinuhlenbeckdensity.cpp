/*
 * Evaluates a normal density in closed form, with operator() taking its mean and variance at t
 * from the two other methods.
 */
#include "model/ornsteinuhlenbeckdensity.h"

#include <cmath>

namespace {
constexpr double kTwoPi = 6.283185307179586;
}

OrnsteinUhlenbeckDensity::OrnsteinUhlenbeckDensity(double mu, double sigma, double u, double m0,
                                                   double v0)
    : mu(mu), sigma(sigma), u(u), m0(m0), v0(v0) {}

double OrnsteinUhlenbeckDensity::mean(double t) const {
  // Requires a nonzero mu; the start's distance from this value decays exponentially when mu > 0.
  const double equilibrium = u / mu;
  return equilibrium + (m0 - equilibrium) * std::exp(-mu * t);
}

double OrnsteinUhlenbeckDensity::variance(double t) const {
  const double equilibrium = sigma * sigma / (2 * mu);
  // At t = 0 this gives v0, up to rounding.
  return equilibrium + (v0 - equilibrium) * std::exp(-2 * mu * t);
}

double OrnsteinUhlenbeckDensity::operator()(double x, double t) const {
  const double d = x - mean(t);
  const double v = variance(t);
  return std::exp(-d * d / (2 * v)) / std::sqrt(kTwoPi * v);
}
