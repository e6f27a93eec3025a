#pragma once

// A discretisation in space of the Fokker-Planck equation of a Process on a
// UniformGrid: the linear system x' = A(u) x on the interior grid points,
// with zero density at both ends, and what the time integrators and the two
// gradient routes need of A(u):
//
//   the products A(u) y and A(u)^T p, alone or as explicit Euler steps
//   y + dt A y, p + dt A^T p;
//   -A(u) as a banded matrix (BandedMatrix layout with stepMatrixBandColumns
//   values per row) for the implicit integrators;
//   the gradient density of the adjoint route, from the state x and the
//   adjoint p;
//   the derivative d/du [p^T A(u) x] of the exact route;
//   the step limit of explicit Euler;
//   the rate at which the mass h sum_i y_i leaves through the two ends.
//
// The coefficient tables behind A(u) are filled from the process by
// refresh(t, u); every other operation uses the tables of the last refresh.
// A caller refreshes at the first step of an integration call, and at every
// step when the process's coefficients depend on time.
class SpaceDiscretisation {
 public:
  SpaceDiscretisation() = default;
  virtual ~SpaceDiscretisation() = default;

  SpaceDiscretisation(const SpaceDiscretisation&) = delete;
  SpaceDiscretisation& operator=(const SpaceDiscretisation&) = delete;

  // The tables of the control u (a ControlVector) at time t.
  virtual void refresh(double t, const double* u) = 0;

  // out = A y; out = y + dt A y (out and y do not overlap).
  virtual void applyOperator(const double* y, double* out) const = 0;
  virtual void eulerStep(double dt, const double* y, double* out) const = 0;
  // out = A^T p; out = p + dt A^T p.
  virtual void applyTransposed(const double* p, double* out) const = 0;
  virtual void transposedEulerStep(double dt, const double* p, double* out) const = 0;

  // -A(u) by rows: position k of row i holds -A[i][i + k - half]; positions
  // outside the matrix are 0.
  virtual int stepMatrixBandColumns() const = 0;
  virtual void negatedOperator(double* A) const = 0;

  // The gradient density of the adjoint route for the state x and the
  // adjoint p (controlDim values).
  virtual void gradientDensity(const double* x, const double* p, double* out) = 0;
  // pNext = p + dt A^T p and grad[j] = grad[j] + dt * density[j], the
  // density of p before the step.
  virtual void transposedEulerStepWithGradient(double dt, const double* p, double* pNext,
                                               const double* x, double* grad) = 0;

  // dJdu[j] += scale * d/du_j [p^T A(u) x].
  virtual void addControlDerivative(double scale, const double* x, const double* p,
                                    double* dJdu) = 0;
  // pPrev = p + dt A^T p and dJdu[j] += dt * d/du_j [p^T A(u) x].
  virtual void transposedEulerStepWithControlDerivative(double dt, const double* p, double* pPrev,
                                                        const double* x, double* dJdu) = 0;

  // The largest step for which explicit Euler keeps the discretisation with
  // the current tables stable (estimated); +infinity when nothing limits it.
  virtual double explicitStepLimit() const = 0;

  // The outflow -h 1^T A(u) y: the rate at which the mass h sum_i y_i of y
  // leaves through the two ends, formed from the boundary terms alone (the
  // columns of A(u) inside the grid sum to zero, so that in exact arithmetic
  // d/dt (h sum_i y_i) = -boundaryOutflow(y) exactly).
  virtual double boundaryOutflow(const double* y) const = 0;
};
