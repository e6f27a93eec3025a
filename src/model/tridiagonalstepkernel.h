#pragma once

#include <array>

#include "common/vectorpath.h"

// The inner loops of a three-band operator whose diagonal is a loss rate,
// A[j][j-1] = left[j], A[j][j] = -diag[j], A[j][j+1] = right[j], for the rows
// whose three terms lie inside the grid:
//
//   product               out[j] = (left[j] y[j-1] - diag[j] y[j]) + right[j] y[j+1],
//   explicit Euler step   out[j] = (1 - dt diag[j]) y[j] + dt (left[j] y[j-1] + right[j] y[j+1]),
//
// the step y + dt A y written so that, with non-negative bands and y and
// dt diag[j] <= 1, both of its terms are products of non-negative factors:
// a non-negative y then steps to a non-negative result in floating point,
// exactly. And the terms of the derivative of y^T A(u) x with respect to the
// control in the flux form of ChangCooperScheme (which states it): with the
// term of the face to the right of row j,
//
//   G_j = (rightWeight[j] x[j+1] + leftWeight[j] x[j]) (y[j] - y[j+1]),
//
// the row's term T_j = halfControlDrift[j] (G_{j-1} + G_j), which a
// distributed control adds as dJdu[j] = dJdu[j] + factor T_j and a scalar
// one to partial sum j mod 4 (each sum added to in increasing j);
//
//   step with control     the step and the terms in the same pass,
//   derivative
//   control derivative    the terms alone.
//
// Every loop exists for the baseline and for 256-bit vectors (VectorPath).
// The rows are independent but for the partial sums, whose vector lanes are
// the four sums themselves, and a vector of rows takes the values one row to
// its left, and the face terms G_{j-1}, from the vector before it, the
// values a row computes for itself; so both compilations give the same
// bits. The vector loops start at a multiple of the vector width, where the
// bands of ChangCooperScheme are aligned.
class TridiagonalStepKernel {
 public:
  // The arrays of one pass: row j reads left[j], diag[j], right[j] and
  // y[j-1 .. j+1].
  struct Rows {
    const double* left;
    const double* diag;
    const double* right;
    const double* y;
    double* out;
    double dt;
  };

  // The control derivative's arrays (the weights of the face to the right
  // of row j at j, rows 0 .. n - 1), and the four partial sums of a scalar
  // control (dJdu null).
  struct ControlDerivative {
    const double* rightWeight;
    const double* leftWeight;
    const double* halfControlDrift;
    const double* x;
    double* dJdu;
    double factor;
    std::array<double, 4> sums{};
  };

  explicit TridiagonalStepKernel(VectorPath path = defaultVectorPath());

  // The path in use: the one asked for when the processor supports it,
  // otherwise the baseline.
  VectorPath path() const { return vectorPath; }

  // Rows first <= j < last, 1 <= first and last < the number of rows. out
  // must not overlap y, nor dJdu any other array.
  void product(const Rows& r, int first, int last) const { productRows(r, first, last); }
  void step(const Rows& r, int first, int last) const { stepRows(r, first, last); }
  void stepWithControlDerivative(const Rows& r, ControlDerivative& d, int first, int last) const {
    exactStepRows(r, d, first, last);
  }
  void controlDerivative(const double* y, ControlDerivative& d, int first, int last) const {
    controlDerivativeRows(y, d, first, last);
  }

  // A face term from the face's weights and the values on its two sides,
  // as the loops form it: for the rows at the grid's ends.
  static double faceTerm(double rightWeight, double leftWeight, double xLeft, double xRight,
                         double yLeft, double yRight) {
    return (rightWeight * xRight + leftWeight * xLeft) * (yLeft - yRight);
  }
  // Row j's product and explicit step from its three values, as the loops
  // form them: for the rows at the grid's ends, with 0 for the value beyond.
  static double productRow(double left, double diag, double right, double yLeft, double y,
                           double yRight) {
    return (left * yLeft - diag * y) + right * yRight;
  }
  static double stepRow(double dt, double left, double diag, double right, double yLeft, double y,
                        double yRight) {
    return (1.0 - dt * diag) * y + dt * (left * yLeft + right * yRight);
  }

 private:
  using RowsFn = void (*)(const Rows&, int, int);
  using ExactStepFn = void (*)(const Rows&, ControlDerivative&, int, int);
  using ControlDerivativeFn = void (*)(const double*, ControlDerivative&, int, int);

  VectorPath vectorPath;
  RowsFn productRows;
  RowsFn stepRows;
  ExactStepFn exactStepRows;
  ControlDerivativeFn controlDerivativeRows;
};
