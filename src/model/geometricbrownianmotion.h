#pragma once

#include <cmath>

#include "model/process.h"

// The geometric Brownian motions of examples 2 and 3 on x > 0: D = (x sigma)^2,
// started from the log-normal density with parameters 0.8 and 0.1 and
// steered to the log-normal density of log-mean 1 + sin(pi t / 5) and
// log-deviation 0.1. The two differ in how the control enters the drift.
class GeometricBrownianMotion : public Process {
 public:
  GeometricBrownianMotion(double mu, double sigma) : mu(mu), sigma(sigma) {}

  double diffusion(double x, double /*t*/) const override { return (x * sigma) * (x * sigma); }

  double initialDensity(double x) const override {
    const double y = std::log(x) - 0.8;
    return (1.0 / ((x * kSqrtTwoPi) * 0.1)) * std::exp(-(y * y) / 0.020000000000000004);
  }
  double initialSample(double z) const override { return std::exp(0.8 + 0.1 * z); }
  double desiredDensity(double x, double t) const override {
    const double s = std::sin((t * kPi) / 5);
    const double y = std::log(x) - (s + 1);
    return (1.0 / (x * kSqrtTwoPi01)) * std::exp(-(y * y) / 0.02);
  }

 protected:
  double mu;
  double sigma;

 private:
  // sqrt(2 pi), 0.1 sqrt(2 pi) and pi.
  static constexpr double kSqrtTwoPi = 2.5066282746310002;
  static constexpr double kSqrtTwoPi01 = 0.25066282746310004;
  static constexpr double kPi = 3.141592653589793;
};
