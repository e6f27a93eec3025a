#pragma once

#include "model/geometricbrownianmotion.h"

// The geometric Brownian motion whose growth rate the control sets
// (example 2): b = (mu + u) x, db/du = x.
class GrowthControlledGbm final : public GeometricBrownianMotion {
 public:
  using GeometricBrownianMotion::GeometricBrownianMotion;

  double uncontrolledDrift(double x, double /*t*/) const override { return mu * x; }
  double controlDrift(double x, double /*t*/) const override { return x; }
  double drift(double x, double /*t*/, double u) const override { return (mu + u) * x; }
};
