#pragma once

#include <vector>

// Array layouts shared by every subsystem (all plain arrays of doubles):
//   StateVector      stateDim values; component i is the value at interior
//                    grid point i (the zero boundary values are not stored).
//   ControlVector    controlDim values, the control of one interval.
//   ControlSequence  N * controlDim values, interval k component j at
//                    k * controlDim + j.
//   StateTrajectory  (N + 1) * stateDim values, the state at t0 + k * Ts at
//                    offset k * stateDim.
//   BandedMatrix     stateDim rows of 5 values; [5 i + k] is the entry in row
//                    i, column i + k - 2.

// A controlled system x'(t) = A(u) x(t) + r with a cost made of a state part
// and a control part, its adjoint equation and the gradient of the cost with
// respect to the control.
class Model {
 public:
  // Note the order of the switches: the control switch comes first.
  Model(int stateDim, int controlDim, bool trackControlOverTime, bool trackStateOverTime,
        double controlLb, double controlUb);
  virtual ~Model() = default;

  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  int getStateDimension() const { return stateDim; }
  int getControlDimension() const { return controlDim; }
  bool getTrackStateOverTime() const { return _trackStateOverTime; }
  bool getTrackControlOverTime() const { return _trackControlOverTime; }

  // Copies the bounds of every control component.
  virtual void getControlBounds(double* lower, double* upper) const;

  // Desired state at time t.
  virtual void targetFct(double t, double* out) = 0;
  // State cost of the second of two consecutive states x[0..2n) of a
  // StateTrajectory, the state at time t + dt.
  virtual double stateCosts(double t, double dt, const double* x) = 0;
  // Control cost of one interval.
  virtual double controlCosts(const double* u) = 0;
  // stateCosts(t, dt, x) + controlCosts(u), the state part first.
  virtual double stageCosts(double t, double dt, const double* x, const double* u) = 0;
  // grad = lambda * u; returns true when the state is not tracked over time.
  virtual bool objFctGradInit(const double* u, double* grad) = 0;
  // Gradient density at time t from state x and adjoint p.
  virtual void objFctGradV2(double t, const double* x, const double* p, const double* u,
                            double* out) = 0;
  // Gradient over n intervals from stored trajectories (not used by a run).
  virtual void objectiveFctGradient(double t, const double* x, const double* p, const double* u,
                                    double* grad, int n, double dt) = 0;
  // Quadrature-weighted inner product of two ControlSequences of n intervals.
  virtual double dotProductU(const double* u, const double* v, int n, double dt) = 0;
  virtual double normU(const double* u, int n, double dt) = 0;
  // out = A(u) x.
  virtual void stateEquation(double t, const double* x, double* out, const double* u,
                             bool firstStep) = 0;
  // One explicit Euler step of the state equation: xNext = x + dt * f with f
  // what stateEquation(t, x, f, u, firstStep) gives, each entry x[i] +
  // dt * f[i]. xNext and x must not overlap. The base forms f in xNext and
  // updates it in place; a model may fuse the two loops.
  virtual void stateEulerStep(double t, double dt, const double* x, double* xNext, const double* u,
                              bool firstStep);
  // Source term r of the state equation; out may be null.
  virtual void stateRhs(double t, const double* u, double* out, bool firstStep) = 0;
  // out = A(u)^T p (+ adjointRhs(t, x) when the state is tracked over time).
  virtual void adjointEquation(double t, const double* p, double* out, const double* u,
                               const double* x, bool firstStep) = 0;
  // One explicit Euler step of the adjoint equation: pNext = p + dt * g with g
  // what adjointEquation(t, p, g, u, x, firstStep) gives, each entry p[i] +
  // dt * g[i]. pNext and p must not overlap; as stateEulerStep.
  virtual void adjointEulerStep(double t, double dt, const double* p, double* pNext,
                                const double* u, const double* x, bool firstStep);
  // One explicit Euler step of the adjoint with the gradient, for a cost on
  // the final state only: pNext as adjointEulerStep(t, dt, p, pNext, u,
  // nullptr, firstStep), then grad[j] = grad[j] + dt * gi[j] with gi what
  // objFctGradV2(t, x, p, u, gi) gives for the adjoint p before the step.
  // gi: work array of controlDim values. The base makes exactly these calls;
  // a model may fuse the loops.
  virtual void adjointEulerStepWithGradient(double t, double dt, const double* p, double* pNext,
                                            const double* u, const double* x, double* grad,
                                            double* gi, bool firstStep);
  // Derivative of the state cost with respect to the state at time t.
  virtual void adjointRhs(double t, const double* x, double* out) = 0;
  // Number of band columns of getMatrixA's BandedMatrix.
  virtual int getMatrixADimColumns(bool adjoint) = 0;
  // The BandedMatrix M for which I + dt M is the implicit Euler matrix.
  virtual void getMatrixA(double* A, double t, const double* u, bool adjoint, bool firstStep) = 0;
  // Whether getMatrixA gives the same matrices on every step of one
  // integration call (they then depend on the control only), so that an
  // integrator may build and factor its step matrix once per call.
  virtual bool matrixIsTimeIndependent() const { return false; }

  // The pieces of the exact derivative of the discrete cost (the exact
  // gradient of the horizon problem). A model without them throws
  // std::logic_error from each.
  //
  // out = the derivative of stateCosts(t, dt, x) with respect to the state
  // x[n .. 2n) at the end of the interval, grid weights included.
  virtual void stateCostsDerivative(double t, double dt, const double* x, double* out);
  // One transposed explicit Euler step, pPrev = p + dt A(u)^T p, without
  // any source term whatever the tracking switch says. pPrev and p must not
  // overlap.
  virtual void transposedEulerStep(double t, double dt, const double* p, double* pPrev,
                                   const double* u, bool firstStep);
  // dJdu[j] += scale * d/du_j [p^T (A(u) x + r(u))] for the ControlVector
  // u, j < controlDim: the derivative of the right-hand side with respect
  // to the control, paired with p.
  virtual void addControlDerivative(double t, double scale, const double* x, const double* p,
                                    const double* u, double* dJdu, bool firstStep);
  // The backward step of the explicit Euler step from t - dt to t that
  // started from x: pPrev = p + dt A(u)^T p, and dJdu[j] += dt * d/du_j
  // [p^T (A(u) x + r(u))]. The base makes exactly the calls
  // addControlDerivative(t - dt, dt, x, p, u, dJdu, firstStep) and
  // transposedEulerStep(t, dt, p, pPrev, u, false); a model may fuse the
  // loops.
  virtual void transposedEulerStepWithControlDerivative(double t, double dt, const double* p,
                                                        double* pPrev, const double* u,
                                                        const double* x, double* dJdu,
                                                        bool firstStep);

 protected:
  int stateDim;
  int controlDim;
  std::vector<double> controlLbArray;
  std::vector<double> controlUbArray;
  bool _trackStateOverTime;
  bool _trackControlOverTime;
};
