#pragma once

#include "model/planegaussian.h"
#include "model/planeprocess.h"

// The Ornstein-Uhlenbeck process of the plane whose equilibrium the control
// shifts:
//
//   dX = (u - Theta X) dt + Sigma dW,   Sigma = diag(s_1, s_2),   G = I,
//
// started from N(m_0, s_0^2 I) and steered to its equilibrium law under the
// reference control u_ref = Theta m_d: N(m_d, P_inf) with Theta P_inf +
// P_inf Theta^T = Sigma Sigma^T. The defaults are the benchmark of the
// documentation: Theta = [[1, 0.5], [-0.5, 1]], Sigma = diag(0.4, 0.3),
// m_0 = (-1.5, -1), s_0 = 0.2, m_d = (1.5, 1).
class PlaneOrnsteinUhlenbeck final : public PlaneProcess {
 public:
  struct Settings {
    PlaneGaussian::Matrix theta = {1.0, 0.5, -0.5, 1.0};
    PlaneGaussian::Vector sigma = {0.4, 0.3};
    PlaneGaussian::Vector initialMean = {-1.5, -1.0};
    double initialSd = 0.2;
    PlaneGaussian::Vector desiredMean = {1.5, 1.0};
  };

  explicit PlaneOrnsteinUhlenbeck(const Settings& settings)
      : s(settings),
        desiredCovariance(PlaneGaussian::stationaryCovariance(settings.theta, sigmaSquared())),
        reference(PlaneGaussian::apply(settings.theta, settings.desiredMean)) {}

  double uncontrolledDrift(int k, double x, double y, double /*t*/) const override {
    return -(s.theta[2 * k] * x + s.theta[2 * k + 1] * y);
  }
  double controlGain(int k, int l, double, double, double) const override {
    return k == l ? 1.0 : 0.0;
  }
  double diffusion(int k, double, double, double) const override { return s.sigma[k] * s.sigma[k]; }
  double initialDensity(double x, double y) const override {
    const double v = s.initialSd * s.initialSd;
    return PlaneGaussian::density(s.initialMean, {v, 0.0, 0.0, v}, x, y);
  }
  void initialSample(double z1, double z2, double& x, double& y) const override {
    x = s.initialMean[0] + s.initialSd * z1;
    y = s.initialMean[1] + s.initialSd * z2;
  }
  double desiredDensity(double x, double y, double /*t*/) const override {
    return PlaneGaussian::density(s.desiredMean, desiredCovariance, x, y);
  }
  double controlReference(int l, double, double) const override { return reference[l]; }

  const Settings& settings() const { return s; }
  // Sigma Sigma^T and P_inf.
  PlaneGaussian::Matrix sigmaSquared() const {
    return {s.sigma[0] * s.sigma[0], 0.0, 0.0, s.sigma[1] * s.sigma[1]};
  }
  const PlaneGaussian::Matrix& equilibriumCovariance() const { return desiredCovariance; }

 private:
  Settings s;
  PlaneGaussian::Matrix desiredCovariance;
  PlaneGaussian::Vector reference;
};
