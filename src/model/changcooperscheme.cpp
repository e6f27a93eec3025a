/*
 * Turns the drift and diffusion of a process into the tridiagonal matrix A(u) of a Fokker-Planck
 * step and applies that matrix, its transpose and its derivative with respect to the control. Data
 * runs from D and b at the points through the weights of the n + 1 faces into the bands that the
 * kernel's loops read. Products, steps, derivatives and the outflow use what the last refresh
 * left, so refresh comes first and again after a change of time or control. The two end rows are
 * computed here with zero neighbours, the rows between them by the kernel.
 */
#include "model/changcooperscheme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/allocation.h"
#include "model/bernoulliweight.h"
#include "model/processdispatch.h"
#include "model/uniformgrid.h"

namespace {

// The coefficients of one face from D and b at its two points.
struct FaceWeights {
  double alpha;
  double beta;
  double s;
  double t;
};

// For h = 0.1, D = 2 at both points and no drift, C = 1 and w = 0, so k = 100, alpha = beta = 100
// and s = t = -5. The derivatives carry 1 / h instead of k because dw/db = -h / C cancels C; they
// stay bounded as C goes to 0.
FaceWeights faceWeights(double leftD, double rightD, double leftB, double rightB, double h) {
  const double C = 0.25 * (leftD + rightD);
  const double B = (rightD - leftD) / (2 * h) - 0.5 * (leftB + rightB);
  if (C > 0) {
    const double w = (h * B) / C;
    // A tiny positive C can make h B / C overflow; such a face falls through to the upwind cases.
    if (std::isfinite(w)) {
      const BernoulliWeight::Pair bern = BernoulliWeight::pair(w);
      const double k = C / (h * h);
      return {k * bern.mirroredValue, k * bern.value, bern.mirroredDerivative / h,
              bern.derivative / h};
    }
  }
  // No diffusion at the face (or none against the drift that a double can
  // tell): upwinding, the limit of the weights for C -> 0.
  const double half = -0.5 / h;
  if (B > 0) {
    return {B / h, 0.0, -1.0 / h, 0.0};
  }
  // With h = 0.1, D = 0 and b = 3 at both points, B = -3, which gives beta = 30 and t = -10.
  if (B < 0) {
    return {0.0, -B / h, 0.0, -1.0 / h};
  }
  // The upwind weights have a kink at B = 0, so the mean of the two one-sided derivatives is
  // taken.
  return {0.0, 0.0, half, half};
}

// The tables of f, g and D of a tabulated process at the scheme's points.
struct TableSpans {
  std::span<const double> f;
  std::span<const double> g;
  std::span<const double> D;
};

// 1 / the largest rate, +infinity for none, 0 for one beyond doubles.
double stepLimitOf(double largestRate) {
  // The negated comparison catches NaN too; further down NaN > 0 would be false and give an
  // infinite limit.
  if (!(largestRate < std::numeric_limits<double>::infinity())) {
    return 0.0;
  }
  return largestRate > 0 ? 1.0 / largestRate : std::numeric_limits<double>::infinity();
}

// The total of the four partial sums.
double total(const std::array<double, 4>& s) { return (s[0] + s[1]) + (s[2] + s[3]); }

}  // namespace

// The grid's points are held by pointer, so the grid must outlive the scheme. tablePoints has to
// be declared before coefficients, which reads it during construction and keeps a span over it.
ChangCooperScheme::ChangCooperScheme(const Process& process, const UniformGrid& grid,
                                     const Settings& settings)
    : process(process),
      gridPoints(grid.points().data()),
      n(grid.size()),
      controlDim(settings.controlDim),
      h(grid.spacing()),
      leftEnd(grid.left()),
      rightEnd(grid.left() + grid.length()),
      tablePoints(coefficientPoints(grid)),
      coefficients(process, tablePoints, settings.coefficientTimesKept),
      bands(bandCount, n),
      kernel(settings.vectorPath) {
  // With two points or more, rows 0 and n - 1 are different rows, and controlDim = 1 cannot be
  // mistaken for controlDim = n.
  if (n < 2) {
    throw std::invalid_argument("ChangCooperScheme: the grid needs at least 2 points, got " +
                                std::to_string(n));
  }
  if (controlDim != 1 && controlDim != n) {
    throw std::invalid_argument("ChangCooperScheme: the control dimension must be 1 or the " +
                                std::to_string(n) + " grid points, got " +
                                std::to_string(controlDim));
  }
  diffusionTable = allocateArray<double>(n + 2, 0.0);
  driftTable = allocateArray<double>(n + 2, 0.0);
  alphaTable = allocateArray<double>(n + 1, 0.0);
  betaTable = allocateArray<double>(n + 1, 0.0);
  // For coefficients that do not depend on time this is the only computation of g / 2, since
  // refresh then skips it.
  refreshControlDrift(0.0);
}

std::vector<double> ChangCooperScheme::coefficientPoints(const UniformGrid& grid) {
  const int n = grid.size();
  std::vector<double> points = allocateArray<double>(n + 2LL);
  points[0] = grid.left();
  std::copy(grid.points().begin(), grid.points().end(), points.begin() + 1);
  points[static_cast<std::size_t>(n) + 1] = grid.left() + grid.length();
  return points;
}

void ChangCooperScheme::refreshControlDrift(double t) {
  double* g = band(HalfControlDrift);
  withConcreteProcess(process, [&](const auto& p) {
    if constexpr (isTabulated<decltype(p)>) {
      coefficients.load(t);
      const double* gt = coefficients.g().data();
      leftEndHalfControlDrift = 0.5 * gt[0];
      for (int i = 0; i < n; ++i) {
        g[i] = 0.5 * gt[i + 1];
      }
      rightEndHalfControlDrift = 0.5 * gt[n + 1];
    } else {
      leftEndHalfControlDrift = 0.5 * p.controlDrift(leftEnd, t);
      for (int i = 0; i < n; ++i) {
        g[i] = 0.5 * p.controlDrift(gridPoints[i], t);
      }
      rightEndHalfControlDrift = 0.5 * p.controlDrift(rightEnd, t);
    }
  });
}

// tables is a callable so that the tables are fetched only in the tabulated branch; a built-in
// process never invokes it.
template <class Control, class Tables>
void ChangCooperScheme::pointCoefficients(double t, Control control, Tables tables, double* D,
                                          double* b) const {
  const int count = n + 2;
  withConcreteProcess(process, [&](const auto& p) {
    if constexpr (isTabulated<decltype(p)>) {
      const TableSpans c = tables();
      for (int k = 0; k < count; ++k) {
        D[k] = c.D[k];
        b[k] = c.f[k] + c.g[k] * control(k);
      }
    } else {
      for (int k = 0; k < count; ++k) {
        const double x = tablePoints[static_cast<std::size_t>(k)];
        D[k] = p.diffusion(x, t);
        b[k] = p.drift(x, t, control(k));
      }
    }
  });
}

void ChangCooperScheme::refresh(double t, const double* u) {
  // For a tabulated process this already loads time t, so the load in the callable below finds the
  // tables kept.
  if (process.coefficientsDependOnTime()) {
    refreshControlDrift(t);
  }
  double* D = diffusionTable.data();
  double* b = driftTable.data();
  // u_i = u[0] for a scalar control, u[i] for a distributed one; the ends
  // take the control of the point beside them.
  const int uStride = controlDim == 1 ? 0 : 1;
  // For n = 4, k runs from 0 to 5 and the clamp gives 0, 0, 1, 2, 3, 3; a stride of 0 turns each
  // into u[0].
  const auto control = [&](int k) { return u[std::clamp(k - 1, 0, n - 1) * uStride]; };
  pointCoefficients(
      t, control,
      [&] {
        coefficients.load(t);
        return TableSpans{coefficients.f(), coefficients.g(), coefficients.D()};
      },
      D, b);
  for (int k = 0; k < n + 2; ++k) {
    // Checked point by point because a face sees only the mean: D = -1 beside D = 3 still gives C
    // = 0.5 and would pass faceWeights unnoticed.
    if (D[k] < 0) {
      std::ostringstream os;
      os << "fpmpc: the diffusion of the process is " << D[k]
         << " at x = " << tablePoints[static_cast<std::size_t>(k)] << " (t = " << t
         << "); the Chang-Cooper scheme (scheme 2) needs D >= 0";
      throw std::domain_error(os.str());
    }
  }
  // Shifted by one so that face f lands at index f - 1, the row on its left. Face 0 has no such
  // row and would fall before the band, hence its separate members.
  double* s = band(RightFaceS) - 1;
  double* w = band(RightFaceT) - 1;
  for (int f = 0; f <= n; ++f) {
    const FaceWeights face = faceWeights(D[f], D[f + 1], b[f], b[f + 1], h);
    alphaTable[f] = face.alpha;
    betaTable[f] = face.beta;
    if (f == 0) {
      firstFaceS = face.s;
      firstFaceT = face.t;
    } else {
      s[f] = face.s;
      w[f] = face.t;
    }
  }
  const double* alpha = alphaTable.data();
  const double* beta = betaTable.data();
  // The first value of each left band and the last of each right band stand for columns outside
  // the grid. The end rows multiply them by zero, and negatedOperator clears them.
  std::copy(beta, beta + n, band(StateLeft));
  std::copy(alpha + 1, alpha + n + 1, band(StateRight));
  std::copy(alpha, alpha + n, band(AdjointLeft));
  std::copy(beta + 1, beta + n + 1, band(AdjointRight));
  // One band serves A and its transpose, which share their diagonal. With all weights 100, each
  // rate is 200.
  double* rates = band(Rates);
  for (int i = 0; i < n; ++i) {
    rates[i] = alpha[i] + beta[i + 1];
  }
}

// out must not overlap y: row 0 is written before the kernel needs y[0] for row 1, and the last
// row reads y[n - 2] after the kernel has written there. For n = 2 the kernel's range is empty.
void ChangCooperScheme::product(const TridiagonalStepKernel::Rows& r) const {
  const double* y = r.y;
  const int k = n - 1;
  r.out[0] = TridiagonalStepKernel::productRow(r.left[0], r.diag[0], r.right[0], 0.0, y[0], y[1]);
  kernel.product(r, 1, k);
  r.out[k] =
      TridiagonalStepKernel::productRow(r.left[k], r.diag[k], r.right[k], y[k - 1], y[k], 0.0);
}

// Split like product, with the same need for separate arrays. With all weights 100 and dt = 0.004,
// a middle value becomes 0.2 y_i + 0.4 (y_{i-1} + y_{i+1}).
void ChangCooperScheme::step(const TridiagonalStepKernel::Rows& r) const {
  const double* y = r.y;
  const int k = n - 1;
  r.out[0] =
      TridiagonalStepKernel::stepRow(r.dt, r.left[0], r.diag[0], r.right[0], 0.0, y[0], y[1]);
  kernel.step(r, 1, k);
  r.out[k] =
      TridiagonalStepKernel::stepRow(r.dt, r.left[k], r.diag[k], r.right[k], y[k - 1], y[k], 0.0);
}

void ChangCooperScheme::applyOperator(const double* y, double* out) const {
  product(stateRows(y, out, 0.0));
}

void ChangCooperScheme::eulerStep(double dt, const double* y, double* out) const {
  step(stateRows(y, out, dt));
}

// The transpose needs no loop of its own: adjointRows passes the bands with alpha and beta
// exchanged.
void ChangCooperScheme::applyTransposed(const double* p, double* out) const {
  product(adjointRows(p, out, 0.0));
}

void ChangCooperScheme::transposedEulerStep(double dt, const double* p, double* out) const {
  step(adjointRows(p, out, dt));
}

void ChangCooperScheme::negatedOperator(double* A) const {
  // -A(u) by rows: position k of row i holds -A[i][i+k-1].
  const TridiagonalStepKernel::Rows r = stateRows(nullptr, nullptr, 0.0);
  // The rates are already -A[i][i], so only the neighbours change sign: with all weights 100 a
  // middle row is -100, 200, -100.
  for (int i = 0; i < n; ++i) {
    A[3 * i] = -r.left[i];
    A[3 * i + 1] = r.diag[i];
    A[3 * i + 2] = -r.right[i];
  }
  // Positions whose column lies outside the grid.
  A[0] = 0.0;
  A[3 * (n - 1) + 2] = 0.0;
}

// Distributed terms are added to what dJdu holds, factor included. The scalar sum comes back
// without factor, so the callers scale it.
template <class Interior>
double ChangCooperScheme::derivativePass(double factor, const double* x, const double* p,
                                         double* dJdu, Interior interior) const {
  const bool distributed = controlDim == n;
  const double* s = band(RightFaceS);
  const double* w = band(RightFaceT);
  const double* g = band(HalfControlDrift);
  TridiagonalStepKernel::ControlDerivative d{s, w, g, x, distributed ? dJdu : nullptr, factor};
  // Row j's term from its two faces, with the end's share of the outer one.
  const auto endRow = [&](int j, double faceLeft, double faceRight, double endShare) {
    const double term = g[j] * (faceLeft + faceRight) + endShare;
    if (distributed) {
      dJdu[j] = dJdu[j] + factor * term;
    } else {
      d.sums[j & 3] += term;
    }
  };
  const int k = n - 1;
  // Beyond the ends both x and p are zero. With s = -5, x[0] = 2 and p[0] = 3, first = (-5 * 2) *
  // (0 - 3) = 30.
  const double first =
      TridiagonalStepKernel::faceTerm(firstFaceS, firstFaceT, 0.0, x[0], 0.0, p[0]);
  const double last = TridiagonalStepKernel::faceTerm(s[k], w[k], x[k], 0.0, p[k], 0.0);
  // The outer face counts twice for row 0, once as its left face and once for the end, which
  // shares its control. With both half drifts 0.5, first = 30 and a right face of 10, the term is
  // 0.5 * 40 + 15 = 35.
  endRow(0, first, TridiagonalStepKernel::faceTerm(s[0], w[0], x[0], x[1], p[0], p[1]),
         leftEndHalfControlDrift * first);
  interior(d, 1, k);
  endRow(k, TridiagonalStepKernel::faceTerm(s[k - 1], w[k - 1], x[k - 1], x[k], p[k - 1], p[k]),
         last, rightEndHalfControlDrift * last);
  return distributed ? 0.0 : total(d.sums);
}

void ChangCooperScheme::addControlDerivative(double scale, const double* x, const double* p,
                                             double* dJdu) {
  const double sum = derivativePass(
      scale, x, p, dJdu, [&](TridiagonalStepKernel::ControlDerivative& d, int first, int last) {
        kernel.controlDerivative(p, d, first, last);
      });
  if (controlDim == 1) {
    dJdu[0] += scale * sum;
  }
}

// Steps the adjoint and takes the derivative in one traversal of the middle rows. The derivative
// belongs to p before the step and the end rows still read p afterwards, so pPrev must be a
// separate array.
double ChangCooperScheme::stepWithDerivative(double dt, const double* p, double* pPrev,
                                             const double* x, double* dJdu) const {
  const TridiagonalStepKernel::Rows r = adjointRows(p, pPrev, dt);
  const double sum = derivativePass(
      dt, x, p, dJdu, [&](TridiagonalStepKernel::ControlDerivative& d, int first, int last) {
        kernel.stepWithControlDerivative(r, d, first, last);
      });
  const int k = n - 1;
  pPrev[0] = TridiagonalStepKernel::stepRow(dt, r.left[0], r.diag[0], r.right[0], 0.0, p[0], p[1]);
  pPrev[k] =
      TridiagonalStepKernel::stepRow(dt, r.left[k], r.diag[k], r.right[k], p[k - 1], p[k], 0.0);
  return sum;
}

void ChangCooperScheme::transposedEulerStepWithControlDerivative(double dt, const double* p,
                                                                 double* pPrev, const double* x,
                                                                 double* dJdu) {
  const double sum = stepWithDerivative(dt, p, pPrev, x, dJdu);
  if (controlDim == 1) {
    dJdu[0] += dt * sum;
  }
}

void ChangCooperScheme::gradientDensity(const double* x, const double* p, double* out) {
  if (controlDim == 1) {
    out[0] = h * derivativePass(1.0, x, p, nullptr,
                                [&](TridiagonalStepKernel::ControlDerivative& d, int first,
                                    int last) { kernel.controlDerivative(p, d, first, last); });
    return;
  }
  // addControlDerivative accumulates, so clearing out first makes this an assignment, as in the
  // scalar branch.
  std::fill(out, out + controlDim, 0.0);
  addControlDerivative(1.0, x, p, out);
}

// grad[j] + dt T_j (distributed), grad[0] + dt (h sum_j T_j) (scalar).
void ChangCooperScheme::transposedEulerStepWithGradient(double dt, const double* p, double* pNext,
                                                        const double* x, double* grad) {
  const double sum = stepWithDerivative(dt, p, pNext, x, grad);
  // The scalar density carries the factor h, unlike transposedEulerStepWithControlDerivative. With
  // dt = 0.01, h = 0.1 and a sum of 50, this adds 0.05 where the other adds 0.5.
  if (controlDim == 1) {
    grad[0] = grad[0] + dt * (h * sum);
  }
}

double ChangCooperScheme::explicitStepLimit() const {
  const double* rates = band(Rates);
  return stepLimitOf(*std::max_element(rates, rates + n));
}

double ChangCooperScheme::explicitStepLimit(double t, double lower, double upper) const {
  // D and b at the points and both ends (index k + 1 for point k) under the
  // constant control u; a tabulated process's tables of time t.
  const std::size_t count = tablePoints.size();
  std::vector<double> D(count);
  std::vector<double> b(count);
  std::vector<double> f(count);
  std::vector<double> g(count);
  std::vector<double> Dt(count);
  // Asks the process directly, because coefficients.load would change the selected tables and
  // could empty their store.
  process.coefficientTables(t, tablePoints, f, g, Dt);
  const auto tables = [&] { return TableSpans{f, g, Dt}; };
  double largest = 0.0;
  for (const double u : {lower, upper}) {
    pointCoefficients(
        t, [u](int) { return u; }, tables, D.data(), b.data());
    for (int i = 0; i < n; ++i) {
      // Entries i, i + 1 and i + 2 are the left neighbour, point i itself and the right neighbour,
      // so these are faces i and i + 1.
      const double alpha = faceWeights(D[i], D[i + 1], b[i], b[i + 1], h).alpha;
      const double beta = faceWeights(D[i + 1], D[i + 2], b[i + 1], b[i + 2], h).beta;
      largest = std::max(largest, alpha + beta);
    }
  }
  return stepLimitOf(largest);
}

double ChangCooperScheme::boundaryOutflow(const double* y) const {
  // With h = 0.1, both weights 100 and end values 0.01 and 0.02, mass leaves at the rate 0.1 * (1
  // + 2) = 0.3.
  return h * (alphaTable[0] * y[0] + betaTable[n] * y[n - 1]);
}
