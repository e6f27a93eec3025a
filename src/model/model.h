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
//   BandedMatrix     stateDim rows of c = 2 half + 1 values (the model's
//                    stepMatrixBandColumns, 5 or 3); [c i + k] is the entry
//                    in row i, column i + k - half.

// A controlled system x'(t) = A(u) x(t) + r with a cost made of a state part
// and a control part, its adjoint equation and the gradient of the cost with
// respect to the control: what the integrators and the horizon problem see
// of a model.
class Model {
 public:
  struct Settings {
    int stateDim = 0;
    int controlDim = 0;
    // The bounds of every control component.
    double controlLb = 0.0;
    double controlUb = 0.0;
    // The state cost counted along the whole horizon (a source term of the
    // adjoint equation) instead of only at the sampling instants.
    bool trackStateOverTime = false;
  };

  explicit Model(const Settings& settings);
  virtual ~Model() = default;

  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  int getStateDimension() const { return stateDim; }
  int getControlDimension() const { return controlDim; }
  bool getTrackStateOverTime() const { return _trackStateOverTime; }

  // Copies the bounds of every control component.
  virtual void getControlBounds(double* lower, double* upper) const;

  // Desired state at time t.
  virtual void desiredState(double t, double* out) = 0;
  // State cost of the second of two consecutive states x[0..2n) of a
  // StateTrajectory, the state at time t + dt.
  virtual double stateCosts(double t, double dt, const double* x) = 0;
  // Control cost of the interval that starts at time t.
  virtual double controlCosts(double t, const double* u) = 0;
  // The cost of the interval [t, t + dt]: its state part, then
  // controlCosts(t, u). The state part is stateCosts(t, dt, x), the state at
  // the end of the interval, unless stageCostAtStart(), when it is the same
  // cost of the state x[0 .. n) at the start, time t.
  virtual double stageCosts(double t, double dt, const double* x, const double* u) = 0;
  // Whether stageCosts charges the state at the start of each interval:
  // the horizon's cost then holds the states at t0 .. t0 + (N - 1) Ts, the
  // first of which no control changes, and not the final one.
  virtual bool stageCostAtStart() const { return false; }
  // grad = the gradient of the control cost of the interval from t (lambda
  // (u - the reference)); returns true when the state is not tracked over
  // time.
  virtual bool controlCostGradient(double t, const double* u, double* grad) = 0;
  // Gradient density at time t from state x and adjoint p.
  virtual void gradientDensity(double t, const double* x, const double* p, const double* u,
                               double* out) = 0;
  // Quadrature-weighted inner product of two ControlSequences of n intervals.
  virtual double dotProductU(const double* u, const double* v, int n, double dt) = 0;
  virtual double normU(const double* u, int n, double dt) = 0;
  // The weights W_e of dotProductU(., ., n, dt), a diagonal weighting of the
  // n controlDim entries, when the model has them in closed form (out
  // filled, true); false leaves them to be found from unit vectors.
  virtual bool diagonalWeights(int /*n*/, double /*dt*/, double* /*out*/) const { return false; }
  // out = A(u) x.
  virtual void applyStateOperator(double t, const double* x, double* out, const double* u,
                                  bool firstStep) = 0;
  // One explicit Euler step of the state equation: xNext = x + dt * f with f
  // what applyStateOperator(t, x, f, u, firstStep) gives. xNext and x must
  // not overlap. The base forms f in xNext and updates it in place, each
  // entry x[i] + dt * f[i]; a model may fuse the two loops and may group a
  // row's terms its own way (a scheme that keeps densities non-negative
  // does).
  virtual void stateEulerStep(double t, double dt, const double* x, double* xNext, const double* u,
                              bool firstStep);
  // Source term r of the state equation; out may be null.
  virtual void stateSource(double t, const double* u, double* out, bool firstStep) = 0;
  // out = A(u)^T p (+ adjointSource(t, x) when the state is tracked over
  // time).
  virtual void applyAdjointOperator(double t, const double* p, double* out, const double* u,
                                    const double* x, bool firstStep) = 0;
  // One explicit Euler step of the adjoint equation: pNext = p + dt * g with g
  // what applyAdjointOperator(t, p, g, u, x, firstStep) gives. pNext and p
  // must not overlap; as stateEulerStep.
  virtual void adjointEulerStep(double t, double dt, const double* p, double* pNext,
                                const double* u, const double* x, bool firstStep);
  // One explicit Euler step of the adjoint with the gradient, for a cost on
  // the final state only: pNext as adjointEulerStep(t, dt, p, pNext, u,
  // nullptr, firstStep), then grad[j] = grad[j] + dt * gi[j] with gi what
  // gradientDensity(t, x, p, u, gi) gives for the adjoint p before the step.
  // gi: work array of controlDim values. The base makes exactly these calls;
  // a model may fuse the loops.
  virtual void adjointEulerStepWithGradient(double t, double dt, const double* p, double* pNext,
                                            const double* u, const double* x, double* grad,
                                            double* gi, bool firstStep);
  // The derivative of the state cost with respect to the state at time t,
  // the source of the adjoint equation.
  virtual void adjointSource(double t, const double* x, double* out) = 0;
  // Number of band columns of stepMatrix's BandedMatrix.
  virtual int stepMatrixBandColumns() = 0;
  // The BandedMatrix M = -A(u) for which I + dt M is the implicit Euler
  // matrix.
  virtual void stepMatrix(double* A, double t, const double* u, bool firstStep) = 0;
  // The rate at which the state x loses mass through the boundary of the
  // domain under the operator of the last step the model was asked for (so
  // that an integrator can add up the mass its steps absorb); NaN for a
  // model that does not measure it, which this base is.
  virtual double boundaryOutflow(const double* x) const;
  // Whether stepMatrix gives the same matrices on every step of one
  // integration call (they then depend on the control only), so that an
  // integrator may build and factor its step matrix once per call.
  virtual bool stepMatrixConstantInTime() const { return false; }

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
};
