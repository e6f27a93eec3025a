#pragma once

class Model;

// Integrates the model's equations over one control interval [t0, t0 + T]
// with a control that is constant on the interval: the state forward, and
// the adjoint backward with the interval's block of the cost gradient.
//
// Time grid: steps of exactly dt, time accumulated by repeated addition
// (forward) or subtraction (backward). An interval with T > 1e-13 takes
// exactly stepCount(T) = ceil(T / dt) steps, an interval with T <= 1e-13
// none. The interval trajectory `traj` holds stepCount(T) rows of stateDim
// values; row k is the state after k + 1 forward steps.
class OdeSolver {
 public:
  OdeSolver(Model* model, double dt);
  virtual ~OdeSolver() = default;

  OdeSolver(const OdeSolver&) = delete;
  OdeSolver& operator=(const OdeSolver&) = delete;

  double getDt() const { return dt; }

  // Number of steps over an interval of length T.
  int stepCount(double T) const;

  // x: in the state at t0, out the state after the last step; traj: the
  // interval trajectory to fill, or null.
  virtual void calc(double t0, double T, double* x, const double* u, double* traj) = 0;
  // The mass the state lost through the model's boundary during the last
  // calc: the model's boundaryOutflow added up as the steps of this
  // integrator take it, dt times the outflow of the state the step's
  // update is evaluated at. NaN before the first calc, for a model that does
  // not measure its outflow, and for an integrator that does not add it up.
  double absorbedMass() const { return absorbed; }
  // p: in the adjoint at tEnd, out the adjoint at tEnd - T; grad receives
  // the gradient of the cost with respect to u.
  virtual void calcAdjointAndGradient(double tEnd, double T, double* p, const double* u,
                                      const double* traj, double* grad) = 0;

  // The discrete adjoint of this integrator's forward sweep over the
  // interval, for the exact derivative of a cost of the state at tEnd.
  // states: the stepCount(T) + 1 states of the forward sweep, the one at
  // tEnd - T first. p: in the derivative of the cost with respect to the
  // state at tEnd, out that with respect to the state at tEnd - T. dJdu
  // (controlDim values, overwritten): the derivative with respect to the
  // interval's control u. An integrator without it throws std::logic_error.
  virtual void calcExactAdjointAndGradient(double tEnd, double T, double* p, const double* u,
                                           const double* states, double* dJdu);

 protected:
  double dt;
  double absorbed;
  int stateDim;
  int controlDim;
  Model* model;
};
