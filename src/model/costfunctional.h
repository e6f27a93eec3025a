#pragma once

#include <vector>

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
// Control cost lambda/2 ||u||^2 with the norm of one interval below.
//
// Inner product of ControlSequences of N intervals: a scalar control
// u_k v_k for N = 1, the trapezoidal rule in time Ts sum_k w_k u_k v_k
// otherwise; a distributed control h sum_i w_i u_i v_i on one interval,
// Ts h sum_k sum_i w_i u_ki v_ki on several.
//
// The derivatives of the state cost: the adjoint route takes the L2
// gradient alpha (x_i - z_i) (tracking) or alpha chi_i x_i at a time t, the
// exact route the derivative of the discrete sum, alpha h w_i (y_i - z_i)
// or alpha h w_i chi_i y_i.
//
// The desired densities of the last eight times asked for are kept and
// copied when asked for again.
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
  };

  // Keeps references to the process and the grid.
  CostFunctional(const Process& process, const UniformGrid& grid, const Settings& settings);

  // x: two consecutive states of a StateTrajectory, the second at t + Ts.
  double stateCost(double t, double Ts, const double* x);
  double controlCost(const double* u) const;
  // stateCost + controlCost, the state part first.
  double stageCost(double t, double Ts, const double* x, const double* u);

  double dotProductU(const double* u, const double* v, int N, double Ts) const;
  double normU(const double* u, int N, double Ts) const;
  // grad = lambda u, the gradient of the control cost in that inner product.
  void controlCostGradient(const double* u, double* grad) const;

  // The L2 gradient of the state cost at time t (the adjoint's source).
  void adjointSource(double t, const double* x, double* out);
  // The derivative of stateCost(t, Ts, x) by the state x[n .. 2n) at its
  // end, grid weights included.
  void stateCostDerivative(double t, double Ts, const double* x, double* out);

  // The desired density at time t (kept until eight other times are asked
  // for).
  const double* desiredDensity(double t);

 private:
  const Process& process;
  const double* gridPoints;
  int n;
  double h;
  Settings settings;
  DensityCache cache;
};
