#pragma once

#include <memory>
#include <string>

#include "expression/expression.h"
#include "model/process.h"

class GridDensity;

// A process stated by formulas in x and t (Expression): the drift
// b = f + g u with f = `drift` and g = `controlDrift`, the diffusion D =
// `diffusion`, the initial density (a formula in x) and the desired density
// of time t, all with the same constants.
//
// The tables on a grid are evaluated formula by formula, a formula without
// x or t once for all points. The coefficients depend on time when f, g or
// D uses t. The initial law of the sample paths is the initial density at
// the nodes of a fine uniform grid of the interval (`samplingCells` cells),
// linear between them (GridDensity), sampled by inversion.
//
// A formula keeps state while it is evaluated: each thread takes its own
// copy (threadCopy), which shares the initial law.
class ExpressionProcess final : public Process {
 public:
  struct Formulas {
    std::string drift;
    std::string controlDrift;
    std::string diffusion;
    std::string initialDensity;
    std::string desiredDensity;
    Expression::Constants constants;
  };
  struct Settings {
    // The interval of the sample paths' initial law.
    double xLeft = 0.0;
    double xRight = 1.0;
    int samplingCells = 8192;
  };

  // Throws ExpressionError for a formula that does not compile (the message
  // then begins with the formula's name, drift = "..."). A sample of an
  // initial density without positive mass on the interval is NaN.
  ExpressionProcess(const Formulas& formulas, const Settings& settings);
  ExpressionProcess(const ExpressionProcess& other);

  double uncontrolledDrift(double x, double t) const override { return f(x, t); }
  double controlDrift(double x, double t) const override { return gConstant ? gValue : g(x, t); }
  double drift(double x, double t, double u) const override {
    return f(x, t) + controlDrift(x, t) * u;
  }
  double diffusion(double x, double t) const override { return DConstant ? DValue : D(x, t); }
  double initialDensity(double x) const override { return rho0(x); }
  double initialSample(double z) const override;
  double desiredDensity(double x, double t) const override { return rhoDesired(x, t); }
  bool coefficientsDependOnTime() const override { return timeDependent; }

  void coefficientTables(double t, std::span<const double> xs, std::span<double> fOut,
                         std::span<double> gOut, std::span<double> DOut) const override;
  void initialDensityTable(std::span<const double> xs, std::span<double> out) const override;
  void desiredDensityTable(double t, std::span<const double> xs,
                           std::span<double> out) const override;
  std::unique_ptr<Process> threadCopy() const override;

 private:
  Expression f;
  Expression g;
  Expression D;
  Expression rho0;
  Expression rhoDesired;
  bool gConstant;
  double gValue;
  bool DConstant;
  double DValue;
  bool timeDependent;
  std::shared_ptr<const GridDensity> initialLaw;
};
