#pragma once

#include "model/planegaussian.h"
#include "model/planeprocess.h"

// A stochastic predator-prey (Lotka-Volterra) process with prey x and
// predators y, steered by an additive control:
//
//   dX = ( x (a - b y) + u_1 ) dt + s dW_1,
//   dY = ( y (c x - d) + u_2 ) dt + s dW_2.
//
// Without control and noise the populations circle the coexistence point
// (d / c, a / b) on closed orbits. The process starts from N(m_0, s_0^2 I)
// on such an orbit and is steered to N(m_d, s_d^2 I) at the coexistence
// point, which holds its mean without control: the reference control is 0.
class PredatorPreyProcess final : public PlaneProcess {
 public:
  struct Settings {
    double a = 1.0;
    double b = 1.0;
    double c = 1.0;
    double d = 1.0;
    double sigma = 0.1;
    PlaneGaussian::Vector initialMean = {1.8, 1.0};
    double initialSd = 0.1;
    PlaneGaussian::Vector desiredMean = {1.0, 1.0};
    double desiredSd = 0.1;
  };

  explicit PredatorPreyProcess(const Settings& settings) : s(settings) {}

  double uncontrolledDrift(int k, double x, double y, double /*t*/) const override {
    return k == 0 ? x * (s.a - s.b * y) : y * (s.c * x - s.d);
  }
  double controlGain(int k, int l, double, double, double) const override {
    return k == l ? 1.0 : 0.0;
  }
  double diffusion(int, double, double, double) const override { return s.sigma * s.sigma; }
  double initialDensity(double x, double y) const override {
    return PlaneGaussian::density(s.initialMean, isotropic(s.initialSd), x, y);
  }
  void initialSample(double z1, double z2, double& x, double& y) const override {
    x = s.initialMean[0] + s.initialSd * z1;
    y = s.initialMean[1] + s.initialSd * z2;
  }
  double desiredDensity(double x, double y, double /*t*/) const override {
    return PlaneGaussian::density(s.desiredMean, isotropic(s.desiredSd), x, y);
  }
  double controlReference(int, double, double) const override { return 0.0; }

 private:
  static PlaneGaussian::Matrix isotropic(double sd) { return {sd * sd, 0.0, 0.0, sd * sd}; }

  Settings s;
};
