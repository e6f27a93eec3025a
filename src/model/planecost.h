#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "expression/expression.h"
#include "model/densitycache.h"

class PlaneGrid;
class PlaneProcess;

// The cost of a density on the nx ny interior points of a PlaneGrid over a
// sampling interval of length Ts with the control u, stateCost +
// controlCost, and the inner products of the controls. With zero values on
// the boundary the trapezoidal rule of the rectangle weighs every interior
// point by the cell area hx hy:
//
//   state cost   alpha/2 hx hy sum_k (y_k - z_k)^2,  y the state at the end
//                of the interval, z the desired density at t + Ts; or
//                (chargeStart) the same cost of the state at its start, t;
//   control cost gamma/2 |u - u_ref|^2 of a constant control (2 values),
//                gamma/2 hx hy sum_k |u(k) - u_ref(k)|^2 of one vector per
//                point, u_ref the reference control of the interval [t, t +
//                Ts]: the process's, or for a component with a formula in
//                x, y and t its value at the points and time t (a formula
//                in t alone for a constant control).
//
// Inner product of ControlSequences of N intervals: sum_e V_e u_e v_e with
// V_e = 1 (constant) or hx hy (per point) for one interval, and Ts V_e for
// several. The gradient of the control cost in it is gamma (u - u_ref); the
// derivative of the state cost by the end state alpha hx hy (y - z) and its
// L2 gradient alpha (x - z).
class PlaneCost {
 public:
  struct Settings {
    double alpha = 1.0;
    double gamma = 0.001;
    // 2 or 2 nx ny.
    int controlDim = 2;
    // The state part of a stage cost at the start of its interval.
    bool chargeStart = false;
    // The reference of u_1 and u_2 by formulas in x, y, t; null: the
    // process's.
    std::array<std::shared_ptr<const Expression>, 2> controlReference;
  };

  // Keeps references to the process and the grid; tabulates the process's
  // reference control. Throws std::invalid_argument when the reference of a
  // constant control uses x or y.
  PlaneCost(const PlaneProcess& process, const PlaneGrid& grid, const Settings& settings);

  double stateCost(double t, double Ts, const double* x);
  // The control cost of the interval from t.
  double controlCost(double t, const double* u);
  // The state part (at the start or the end), then controlCost(t, u).
  double stageCost(double t, double Ts, const double* x, const double* u);
  bool chargesStart() const { return settings.chargeStart; }
  double dotProductU(const double* u, const double* v, int N, double Ts) const;
  // The weights V_e (N = 1) or Ts V_e of N intervals.
  void weights(int N, double Ts, double* out) const;
  void controlCostGradient(double t, const double* u, double* grad);
  void adjointSource(double t, const double* x, double* out);
  void stateCostDerivative(double t, double Ts, const double* x, double* out);
  const double* desiredDensity(double t);
  // The reference control of the interval from t (controlDim values).
  const double* referenceControl(double t);

 private:
  // The state cost of y, the state at time t.
  double stateCostAt(double t, const double* y);

  const PlaneProcess& process;
  const PlaneGrid& grid;
  int n;
  double area;
  Settings settings;
  std::vector<double> reference;
  DensityCache cache;
  // The formulas' own copies, and their references by time.
  std::array<std::optional<Expression>, 2> referenceFormula;
  DensityCache referenceCache;
};
