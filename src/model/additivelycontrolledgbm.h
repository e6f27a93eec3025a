#pragma once

#include "model/geometricbrownianmotion.h"

// The geometric Brownian motion with an additive control (example 3):
// b = x mu + u, db/du = 1.
class AdditivelyControlledGbm final : public GeometricBrownianMotion {
 public:
  using GeometricBrownianMotion::GeometricBrownianMotion;

  double uncontrolledDrift(double x, double /*t*/) const override { return x * mu; }
  double controlDrift(double /*x*/, double /*t*/) const override { return 1.0; }
  double drift(double x, double /*t*/, double u) const override { return x * mu + u; }
};
