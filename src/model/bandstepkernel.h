#pragma once

#include <array>

#include "common/vectorpath.h"

// The inner loops of the five-band Fokker-Planck operator, for the rows whose
// five terms all lie inside the grid:
//
//   s_j      = w0[j] y[j-2] + w1[j] y[j-1] + w2[j] y[j] + w3[j] y[j+1] + w4[j] y[j+2],
//
// the row sum added from the left in this order, and three uses of it:
//
//   product               out[j] = s_j,
//   explicit Euler step   out[j] = y[j] + dt s_j,
//   step with gradient    the step, and in the same pass the gradient density
//                         of a distributed control,
//                         grad[j] = grad[j] + dt ((beta[j] x[j]) ((y[j+1] - y[j-1]) / h2)),
//                         (db/du) rho times the central difference of the
//                         adjoint y before the step, h2 = 2h.
//
// Every loop exists for the baseline and for 256-bit vectors (VectorPath);
// the rows are independent, so both compilations give the same bits.
class BandStepKernel {
 public:
  // The arrays of one pass: term k of row j is w[k][j] * y[j + k - 2].
  struct Rows {
    std::array<const double*, 5> w;
    const double* y;
    double* out;
    double dt;
  };
  // The gradient density of the backward step.
  struct Gradient {
    const double* beta;
    const double* x;
    double* grad;
    double h2;
  };

  explicit BandStepKernel(VectorPath path = detectedVectorPath());

  // The path in use: the one asked for when the processor supports it,
  // otherwise the baseline.
  VectorPath path() const { return vectorPath; }

  // Rows first <= j < last. out must not overlap y, nor grad any other array.
  void product(const Rows& r, int first, int last) const { productRows(r, first, last); }
  void step(const Rows& r, int first, int last) const { stepRows(r, first, last); }
  void stepWithGradient(const Rows& r, const Gradient& g, int first, int last) const {
    gradientRows(r, g, first, last);
  }

  // The gradient update of one row, shared with the rows at the grid's ends.
  static double gradientUpdate(double grad, double dt, double beta, double x, double dydx) {
    return grad + dt * ((beta * x) * dydx);
  }

 private:
  using RowsFn = void (*)(const Rows&, int, int);
  using GradientFn = void (*)(const Rows&, const Gradient&, int, int);

  VectorPath vectorPath;
  RowsFn productRows;
  RowsFn stepRows;
  GradientFn gradientRows;
};
