#pragma once

#include <cmath>

#include "model/process.h"

// The Ornstein-Uhlenbeck process whose equilibrium the control shifts
// (example 1):
//
//   b = u - x mu,   D = sigma^2,   db/du = 1,
//
// started from the normal density of mean 0 and standard deviation 0.2, and
// steered to the normal density of the same deviation around 2 sin(pi t / 5).
class OrnsteinUhlenbeckProcess final : public Process {
 public:
  OrnsteinUhlenbeckProcess(double mu, double sigma) : mu(mu), sigma(sigma) {}

  double uncontrolledDrift(double x, double /*t*/) const override { return -(x * mu); }
  double controlDrift(double /*x*/, double /*t*/) const override { return 1.0; }
  double drift(double x, double /*t*/, double u) const override { return u - x * mu; }
  double diffusion(double /*x*/, double /*t*/) const override { return sigma * sigma; }

  double initialDensity(double x) const override { return std::exp(-(x * x) / 0.08) * kNormal02; }
  double initialSample(double z) const override { return 0.2 * z; }
  double desiredDensity(double x, double t) const override {
    const double s = std::sin((t * kPi) / 5);
    const double d = x - (s + s);
    return std::exp(-(d * d) / 0.08) * kNormal02;
  }

 private:
  // 1 / (0.2 sqrt(2 pi)) and pi.
  static constexpr double kNormal02 = 1.9947114020071635;
  static constexpr double kPi = 3.141592653589793;

  double mu;
  double sigma;
};
