#pragma once

#include <array>
#include <memory>
#include <string>

#include "expression/expression.h"
#include "model/planeprocess.h"

class PlaneCellLaw;

// A process of the plane stated by formulas in x, y and t (Expression):
// the drift b_k = f_k + G_k1 u_1 + G_k2 u_2 with f_1 = `drift1`, f_2 =
// `drift2` and G_kl = `controlDrift<k><l>` (the identity where not given),
// the diffusions D_1 = `diffusion1`, D_2 = `diffusion2`, the initial
// density (a formula in x and y) and the desired density of time t, all
// with the same constants. A formula that uses none of its variables is
// evaluated once. The coefficients depend on time when f, G or D uses t.
//
// The reference control is 0 (a cost may state its own). The initial law
// of the sample paths is the initial density at the centres of the cells
// of a fine uniform grid of the rectangle (`samplingCells` per side),
// constant on each cell (PlaneCellLaw), sampled by inversion of the two
// uniforms Phi(z1), Phi(z2) of the standard normals given.
//
// A formula keeps state while it is evaluated: the process is not shared
// by threads, and each takes its own copy (threadCopy), which shares the
// initial law.
class PlaneExpressionProcess final : public PlaneProcess {
 public:
  struct Formulas {
    std::array<std::string, 2> drift;
    // G_11, G_12, G_21, G_22; an empty text is the identity's entry.
    std::array<std::string, 4> controlDrift;
    std::array<std::string, 2> diffusion;
    std::string initialDensity;
    std::string desiredDensity;
    Expression::Constants constants;
  };
  struct Settings {
    // The rectangle of the sample paths' initial law.
    double xLeft = 0.0;
    double xRight = 1.0;
    double yBottom = 0.0;
    double yTop = 1.0;
    int samplingCells = 512;
  };

  // Throws ExpressionError for a formula that does not compile (the message
  // then begins with the formula's name, drift1 = "..."). A sample of an
  // initial density without positive mass on the rectangle is NaN.
  PlaneExpressionProcess(const Formulas& formulas, const Settings& settings);
  PlaneExpressionProcess(const PlaneExpressionProcess& other);

  double uncontrolledDrift(int k, double x, double y, double t) const override {
    return f[k].at(x, y, t);
  }
  double controlGain(int k, int l, double x, double y, double t) const override {
    return G[2 * k + l].at(x, y, t);
  }
  double diffusion(int k, double x, double y, double t) const override { return D[k].at(x, y, t); }
  double initialDensity(double x, double y) const override { return rho0(x, y); }
  void initialSample(double z1, double z2, double& x, double& y) const override;
  double desiredDensity(double x, double y, double t) const override { return rhoDesired(x, y, t); }
  double controlReference(int, double, double) const override { return 0.0; }
  bool coefficientsDependOnTime() const override { return timeDependent; }
  bool sharedByThreads() const override { return false; }
  std::unique_ptr<PlaneProcess> threadCopy() const override;

 private:
  // A coefficient: its formula, and its value when it uses no variable.
  struct Coefficient {
    Expression e;
    bool constant;
    double value;

    explicit Coefficient(Expression expression);
    double at(double x, double y, double t) const { return constant ? value : e(x, y, t); }
  };

  std::array<Coefficient, 2> f;
  std::array<Coefficient, 4> G;
  std::array<Coefficient, 2> D;
  Expression rho0;
  Expression rhoDesired;
  bool timeDependent;
  std::shared_ptr<const PlaneCellLaw> initialLaw;
};
