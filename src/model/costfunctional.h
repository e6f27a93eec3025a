#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "expression/expression.h"
#include "model/densitycache.h"

class Process;
class UniformGrid;

// The cost of a density x on the n interior points of a UniformGrid of
// spacing h over a sampling interval of length Ts with the control u,
// stateCost + controlCost, and the inner products of the controls.
//
// State cost of the state y at the end of the interval (time t + Ts), with
// the trapezoid weights w_i (1/2 at both ends, 1 between):
//   tracking (costFuncNo 1)          alpha/2 h sum_i w_i (y_i - z_i)^2,
//                                    z the process's desired density at t + Ts;
//   admissible region (costFuncNo 2) alpha/2 h sum_i w_i chi_i y_i^2,
//                                    chi_i = 1 outside [xAdLb, xAdRb].
// Control cost lambda/2 ||u - r||^2 with the norm of one interval below
// and the control reference r of the interval [t, t + Ts] (0 unless given):
// a formula in x and t taken at the grid points and time t, or for a scalar
// control a formula in t alone.
//
// The stage cost charges the state part at the end of the interval, or
// (chargeStart) the same cost of the state x[0 .. n) at its start, time t.
//
// Inner product of ControlSequences of N intervals: a scalar control
// u_k v_k for N = 1, the trapezoidal rule in time Ts sum_k w_k u_k v_k
// otherwise; a distributed control h sum_i w_i u_i v_i on one interval,
// Ts h sum_k sum_i w_i u_ki v_ki on several.
//
// The derivatives of the state cost: the adjoint route takes the L2
// gradient alpha (x_i - z_i) (tracking) or alpha chi_i x_i at a time t, the
// exact route the derivative of the discrete sum, alpha h w_i (y_i - z_i)
// or alpha h w_i chi_i y_i. That of the control cost is lambda (u - r).
//
// The desired densities and the references of the last eight times asked
// for are kept and copied when asked for again.
class CostFunctional {
 public:
  struct Settings {
    // 1 tracking, 2 admissible region.
    int costFuncNo = 1;
    double alpha = 1.0;
    double lambda = 0.001;
    double xAdLb = 0.0;
    double xAdRb = 0.5;
    // 1 or the number of grid points.
    int controlDim = 1;
    // The state part of a stage cost at the start of its interval.
    bool chargeStart = false;
    // The control reference r(x, t); none: 0.
    std::shared_ptr<const Expression> controlReference;
  };

  // Keeps references to the process and the grid. Throws
  // std::invalid_argument when the reference of a scalar control uses x.
  CostFunctional(const Process& process, const UniformGrid& grid, const Settings& settings);

  // x: two consecutive states of a StateTrajectory, the second at t + Ts,
  // whose cost is that of the second.
  double stateCost(double t, double Ts, const double* x);
  // The control cost of the interval from t.
  double controlCost(double t, const double* u);
  // The state part (at the start or the end), then controlCost(t, u).
  double stageCost(double t, double Ts, const double* x, const double* u);
  bool chargesStart() const { return settings.chargeStart; }

  double dotProductU(const double* u, const double* v, int N, double Ts) const;
  double normU(const double* u, int N, double Ts) const;
  // grad = lambda (u - r), the gradient of the control cost in that inner
  // product.
  void controlCostGradient(double t, const double* u, double* grad);

  // The L2 gradient of the state cost at time t (the adjoint's source).
  void adjointSource(double t, const double* x, double* out);
  // The derivative of stateCost(t, Ts, x) by the state x[n .. 2n) at its
  // end, grid weights included.
  void stateCostDerivative(double t, double Ts, const double* x, double* out);

  // The desired density at time t (kept until eight other times are asked
  // for).
  const double* desiredDensity(double t);
  // The control reference of the interval from t (controlDim values).
  const double* controlReference(double t);

 private:
  // The state cost of y, the state at time t.
  double stateCostAt(double t, const double* y);

  const Process& process;
  const double* gridPoints;
  int n;
  double h;
  Settings settings;
  DensityCache cache;
  // Its own copy of the reference's formula, and its values.
  std::optional<Expression> reference;
  DensityCache referenceCache;
  std::vector<double> zeroReference;
};
