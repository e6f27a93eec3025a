#pragma once

#include <array>

#include "common/vectorpath.h"

// The inner loops of the five-band Fokker-Planck operator, for the rows whose
// five terms all lie inside the grid:
//
//   s_j      = w0[j] y[j-2] + w1[j] y[j-1] + w2[j] y[j] + w3[j] y[j+1] + w4[j] y[j+2],
//
// the row sum added from the left in this order, and these uses of it:
//
//   product               out[j] = s_j,
//   explicit Euler step   out[j] = y[j] + dt s_j,
//   step with gradient    the step, and in the same pass the gradient density
//                         of a distributed control,
//                         grad[j] = grad[j] + dt ((beta[j] x[j]) ((y[j+1] - y[j-1]) / h2)),
//                         (db/du) rho times the central difference of the
//                         adjoint y before the step, h2 = 2h,
//   step with control     the step, and in the same pass the terms of the
//   derivative            derivative of y^T A(u) x with respect to the
//                         control (UpwindScheme states it): with the
//                         differences of y, without their 1 / 12h,
//                           c_j = (y[j-2] - 8 y[j-1]) + (8 y[j+1] - y[j+2]),
//                           f_j = ((4 y[j-1] - y[j-2]) - 6 y[j]) + (4 y[j+1] - y[j+2]),
//                         a distributed control's
//                           dJdu[j] = dJdu[j] + factor ((beta[j] x[j]) c_j),
//                         or a scalar control's drift sum (beta[j] x[j]) c_j,
//                         and the speed's sum x[j] f_j,
//   control derivative    those terms alone, without a row sum.
//
// A sum over the rows runs in four partial sums, row j into sum j mod 4,
// each added to in increasing j.
//
// Every loop exists for the baseline and for 256-bit vectors (VectorPath).
// The rows are independent but for the partial sums, whose vector lanes are
// the four sums themselves, so both compilations give the same bits.
class BandStepKernel {
 public:
  // The arrays of one pass: term k of row j is w[k][j] * y[j + k - 2].
  struct Rows {
    std::array<const double*, 5> w;
    const double* y;
    double* out;
    double dt;
  };
  // The gradient density of the backward step. beta null stands for
  // db/du = 1 at every point: the product beta x is then x itself, exactly,
  // and is not formed.
  struct Gradient {
    const double* beta;
    const double* x;
    double* grad;
    double h2;
  };

  // The terms of the control derivative, and the four partial sums they add
  // to (sum k holds rows j with j mod 4 = k). beta null stands for db/du = 1;
  // dJdu null for a scalar control, whose drift terms go to driftSums.
  struct ControlDerivative {
    const double* beta;
    const double* x;
    double* dJdu;
    double factor;
    std::array<double, 4> driftSums{};
    std::array<double, 4> speedSums{};
  };

  explicit BandStepKernel(VectorPath path = defaultVectorPath());

  // The path in use: the one asked for when the processor supports it,
  // otherwise the baseline.
  VectorPath path() const { return vectorPath; }

  // Rows first <= j < last. out must not overlap y, nor grad any other array.
  void product(const Rows& r, int first, int last) const { productRows(r, first, last); }
  void step(const Rows& r, int first, int last) const { stepRows(r, first, last); }
  void stepWithGradient(const Rows& r, const Gradient& g, int first, int last) const {
    gradientRows(r, g, first, last);
  }
  void stepWithControlDerivative(const Rows& r, ControlDerivative& d, int first, int last) const {
    exactStepRows(r, d, first, last);
  }
  // The terms of the adjoint y alone.
  void controlDerivative(const double* y, ControlDerivative& d, int first, int last) const {
    controlDerivativeRows(y, d, first, last);
  }

  // The control derivative's terms of row j from its window y_{j-2} .. y_{j+2}
  // (zeros for the values beyond the grid), into partial sum k: the rows at
  // the grid's ends, formed as the kernels form theirs.
  static void controlDerivativeRow(ControlDerivative& d, int j, const double (&window)[5], int k);

  // The gradient update of one row, shared with the rows at the grid's ends.
  static double gradientUpdate(double grad, double dt, double beta, double x, double dydx) {
    return grad + dt * ((beta * x) * dydx);
  }

 private:
  using RowsFn = void (*)(const Rows&, int, int);
  using GradientFn = void (*)(const Rows&, const Gradient&, int, int);
  using ExactStepFn = void (*)(const Rows&, ControlDerivative&, int, int);
  using ControlDerivativeFn = void (*)(const double*, ControlDerivative&, int, int);

  VectorPath vectorPath;
  RowsFn productRows;
  RowsFn stepRows;
  GradientFn gradientRows;
  ExactStepFn exactStepRows;
  ControlDerivativeFn controlDerivativeRows;
};
