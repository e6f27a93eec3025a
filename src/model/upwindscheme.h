#pragma once

#include <array>
#include <span>
#include <vector>

#include "common/alignedbands.h"
#include "common/vectorpath.h"
#include "model/bandstepkernel.h"
#include "model/coefficienttables.h"
#include "model/spacediscretisation.h"

class Process;
class UniformGrid;

// The Fokker-Planck equation
//
//   d rho/dt = 1/2 d^2/dx^2 (D rho) - d/dx (b rho),  rho = 0 at both ends,
//
// on the n interior points x_i of a UniformGrid of spacing h. Diffusion uses
// the central second difference of D rho, drift a third-order upwind-biased
// scheme on the global Lax-Friedrichs splitting b rho = (b + a) rho / 2 +
// (b - a) rho / 2 with the single speed a = max_i |b_i|. The result is
// x' = A(u) x with a pentadiagonal A(u): grid point i enters rows
// i-2 .. i+2 of A(u) y with y_i times
//   (b_i - a) / 12h,  cD_i / h^2 - (2 b_i - a) / 3h,  -2 cD_i / h^2 - a / 2h,
//   cD_i / h^2 + (2 b_i + a) / 3h,  -(b_i + a) / 12h,      c = 1/2,
// b_i = b(x_i, t, u_i) (u_i = u_0 for a scalar control) and D_i = D(x_i, t).
//
// The gradient density of the adjoint route is (db/du) rho dp/dx with the
// central first difference of p (zero beyond both ends): at every point for
// a distributed control; for a scalar one its trapezoidal integral
// h int (db/du) rho dp/dx, or, without integration by parts,
// -h int p d/dx((db/du) rho).
//
// The exact derivative of the discrete cost: with p extended by zeros beyond
// both ends,
//   d(p^T A y) / d b_i = y_i (p_{i-2} - 8 p_{i-1} + 8 p_{i+1} - p_{i+2}) / 12h,
//   d(p^T A y) / d a   = sum_i y_i (-p_{i-2} + 4 p_{i-1} - 6 p_i + 4 p_{i+1} - p_{i+2}) / 12h.
// b_i depends on u_i (or on the one scalar control) with db_i/du = beta_i,
// and a = |b_k| on the point k where the maximum is attained, with
// da/du = sign(b_k) beta_k there (the first such point; the cost is not
// differentiable where several points attain it).
//
// The band loops of the rows whose five terms lie inside the grid are those
// of BandStepKernel, for the vector path chosen (both give the same bits).
//
// The built-in processes give b_i and D_i by their own formulas at every
// refresh; any other process gives its tables of f, g and D
// (CoefficientTables: once, or once per time step when they depend on time),
// and b_i = f_i + g_i u_i.
class UpwindScheme final : public SpaceDiscretisation {
 public:
  struct Settings {
    // 1 (one value on the whole interval) or the number of grid points.
    int controlDim = 1;
    // The scalar control's gradient density with dp/dx (integration by
    // parts) rather than with d/dx((db/du) rho).
    bool integrateByParts = true;
    VectorPath vectorPath = defaultVectorPath();
    // The times whose tables of a time-dependent process are kept (the step
    // times of a closed-loop step's evaluations).
    int coefficientTimesKept = 1;
  };

  // Keeps references to the process and the grid. Throws
  // std::invalid_argument when the grid has fewer than 4 points (the rows at
  // the ends of the five-point stencil need four) or controlDim is neither
  // 1 nor the number of points.
  UpwindScheme(const Process& process, const UniformGrid& grid, const Settings& settings);

  void refresh(double t, const double* u) override;

  void applyOperator(const double* y, double* out) const override;
  void eulerStep(double dt, const double* y, double* out) const override;
  void applyTransposed(const double* p, double* out) const override;
  void transposedEulerStep(double dt, const double* p, double* out) const override;

  int stepMatrixBandColumns() const override { return 5; }
  void negatedOperator(double* A) const override;

  void gradientDensity(const double* x, const double* p, double* out) override;
  // With a distributed control the density is added to grad as it is
  // formed, in the pass of the step.
  void transposedEulerStepWithGradient(double dt, const double* p, double* pNext, const double* x,
                                       double* grad) override;

  void addControlDerivative(double scale, const double* x, const double* p, double* dJdu) override;
  // The step and the derivative's terms of the rows between the two at each
  // end in one pass.
  void transposedEulerStepWithControlDerivative(double dt, const double* p, double* pPrev,
                                                const double* x, double* dJdu) override;

  double explicitStepLimit() const override;
  // The terms of the columns 0, 1, n - 2 and n - 1 that fall on the rows
  // beyond the grid (-2, -1, n, n + 1): what the zero end values drop.
  double boundaryOutflow(const double* y) const override;

  // The tables of the last refresh.
  std::span<const double> drift() const { return driftTable; }
  std::span<const double> diffusion() const { return diffusionTable; }
  double maxAbsDrift() const { return speed; }
  // The vector path of the band loops in use.
  VectorPath vectorPath() const { return kernel.path(); }

 private:
  // Band k of the column-wise store: entry i is A(u)[i+k-2][i].
  double* columnBand(int k) const { return bands.band(k); }
  // Band k of the row-wise store: entry j is A(u)[j][j+k-2].
  double* rowBand(int k) const { return bands.band(5 + k); }
  using BandTerms = std::array<const double*, 5>;
  // Row j of A(u) y: term k multiplies y_{j+k-2} by A[j][j+k-2], entry j of
  // row band k.
  BandTerms stateTerms() const {
    return {rowBand(0), rowBand(1), rowBand(2), rowBand(3), rowBand(4)};
  }
  // Row j of A(u)^T p: term k multiplies p_{j+k-2} by A[j+k-2][j], entry j
  // of column band k.
  BandTerms adjointTerms() const {
    return {columnBand(0), columnBand(1), columnBand(2), columnBand(3), columnBand(4)};
  }
  // db/du at the grid points at time t, and whether it is 1 everywhere.
  void refreshControlDrift(double t);
  // The row sums s_j = sum_k w[k][j] y[j+k-2], added in the order k = 0..4
  // with the terms outside the grid dropped: the two rows at each end are
  // handed to sink(j, s_j), the rows between them to interior(first, last),
  // which forms them with the band kernel.
  template <class Sink, class Interior>
  void applyBands(const BandTerms& w, const double* y, Sink sink, Interior interior) const;
  // out = the band product; out = y + dt * the band product, its rows
  // between the two at each end formed by interior(rows, first, last) with
  // a step kernel (the plain step unless given).
  void bandProduct(const BandTerms& w, const double* y, double* out) const;
  void bandStep(const BandTerms& w, double dt, const double* y, double* out) const;
  template <class Interior>
  void bandStep(const BandTerms& w, double dt, const double* y, double* out,
                Interior interior) const;
  // dJdu += scale * d/du (p^T A(u) x) as the class comment states it: the
  // rows at the grid's ends here, those between them by
  // interior(d, first, last) with a control derivative kernel, then the
  // sums over the points and the speed's term.
  template <class Interior>
  void controlDerivativePass(double scale, const double* x, const double* p, double* dJdu,
                             Interior interior);

  const Process& process;
  // The tables of a process other than the built-in ones.
  CoefficientTables coefficients;
  const double* gridPoints;
  int n;
  int controlDim;
  double h;
  bool integrateByParts;
  std::vector<double> driftTable;
  std::vector<double> diffusionTable;
  double speed = 0.0;
  // The first point where |b| attains the speed.
  int speedPoint = 0;
  // db/du at every grid point; it does not depend on the control.
  std::vector<double> beta;
  // db/du = 1 at every point: the gradient density's product with it is
  // exact and left out.
  bool unitControlDrift = false;
  // The five bands of A(u) twice, so that the band loops of both operators
  // read all five at the row's own index: by column (band k, entry i is
  // A(u)[i+k-2][i], the coefficient that grid point i contributes to row
  // i+k-2), read by A(u)^T p, and by row (band k, entry j is A(u)[j][j+k-2]),
  // read by A(u) y. Every band starts on a cache line, so that the vector
  // loops' loads of all five are aligned.
  AlignedBands bands;
  BandStepKernel kernel;
  // Work arrays of the gradient density.
  std::vector<double> densityWork;
  std::vector<double> differenceWork;
  std::vector<double> productWork;
};
