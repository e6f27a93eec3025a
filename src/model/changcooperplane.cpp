/*
 * Builds tridiagonal flux matrices along the rows and columns of a plane grid, then solves,
 * multiplies and differentiates with them. refreshCoefficients() fills the face tables that do not
 * depend on the control; factor() combines these with a control into flux weights, their
 * derivatives and elimination factors, which the solves, products and derivatives then read. The
 * order is therefore refresh, factor, use, and new coefficients reach a solve or a product only
 * through another factor(). Parallel work is split by whole lines, so that chunks write separate
 * entries.
 */
#include "model/changcooperplane.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "common/allocation.h"
#include "common/linepool.h"
#include "model/bernoulliweight.h"
#include "model/planegrid.h"
#include "model/planeprocess.h"

namespace {

// Rows per chunk of a row sweep, columns per chunk of a column sweep (the
// recurrence over j then runs along this many contiguous values).
constexpr long long kRowChunk = 4;
// explicitSweep() keeps a stack buffer with this many entries, indexed by i - begin, so a column
// chunk must not be wider than this.
constexpr long long kColumnChunk = 64;

}  // namespace

ChangCooperPlane::ChangCooperPlane(const PlaneProcess& process, const PlaneGrid& grid,
                                   LinePool& pool, const Settings& settings)
    : process(process),
      grid(grid),
      pool(pool),
      nx(grid.nx()),
      ny(grid.ny()),
      n(grid.size()),
      m(settings.controlDim),
      hx(grid.x().spacing()),
      hy(grid.y().spacing()) {
  // On a grid with a single point both permitted sizes are 2 and constantControl() holds; the two
  // readings then agree, since u[l] is also the value at that one point.
  if (m != 2 && m != 2 * n) {
    throw std::invalid_argument("ChangCooperPlane: the control dimension must be 2 or 2 nx ny = " +
                                std::to_string(2LL * n) + ", got " + std::to_string(m));
  }
  const long long rowFaces = static_cast<long long>(nx + 1) * ny;
  const long long columnFaces = static_cast<long long>(ny + 1) * nx;
  for (auto [faces, count] : {std::pair{&rows, rowFaces}, std::pair{&columns, columnFaces}}) {
    for (std::vector<double>* table :
         {&faces->aOverH, &faces->beta0, &faces->gain0, &faces->gain1, &faces->cPlus,
          &faces->cMinus, &faces->dcPlus, &faces->dcMinus}) {
      *table = allocateArray<double>(count);
    }
  }
  for (Factors* factors : {&rowFactors, &columnFactors}) {
    factors->multiplier = allocateArray<double>(n);
    factors->inversePivot = allocateArray<double>(n);
    factors->upper = allocateArray<double>(n);
  }
  control = allocateArray<double>(m);
  rowSums = allocateArray<double>(2LL * ny);
  columnSums = allocateArray<double>(2LL * nx);
}

// ---------------------------------------------------------------------------
// Coefficients and fluxes

void ChangCooperPlane::refreshFaces(int direction, double t, long long begin, long long end) {
  // Direction 0: lines j = begin .. end - 1 (rows), faces f = 0 .. nx; the
  // face lies between x_{f-1} and x_f. Direction 1: columns i, faces f =
  // 0 .. ny between y_{f-1} and y_f.
  const UniformGrid& along = direction == 0 ? grid.x() : grid.y();
  const UniformGrid& across = direction == 0 ? grid.y() : grid.x();
  Faces& faces = direction == 0 ? rows : columns;
  const int count = along.size();
  const double h = along.spacing();
  const double start = along.left();
  for (long long line = begin; line < end; ++line) {
    const double c = across.point(static_cast<int>(line));
    for (int f = 0; f <= count; ++f) {
      const long long e =
          direction == 0 ? f + (count + 1LL) * line : line + nx * static_cast<long long>(f);
      // (x, y) of a position s along the line.
      const auto xOf = [&](double s) { return direction == 0 ? s : c; };
      const auto yOf = [&](double s) { return direction == 0 ? c : s; };
      // Point i of a line lies at start + (i + 1) h, so face f sits midway between sL and sR. With
      // start = 0 and h = 0.25, face 1 is at 0.375 between 0.25 and 0.5; at f = 0, sL is the
      // boundary itself.
      const double s = start + (f + 0.5) * h;
      const double sL = start + f * h;
      const double sR = start + (f + 1) * h;
      const double D = process.diffusion(direction, xOf(s), yOf(s), t);
      const double DL = process.diffusion(direction, xOf(sL), yOf(sL), t);
      const double DR = process.diffusion(direction, xOf(sR), yOf(sR), t);
      faces.aOverH[e] = (0.5 * D) / h;
      // The subtracted term is half the slope of D across the face: DL = 1, DR = 1.2 and h = 0.1
      // take 0.2 / 0.2 = 1 from the drift.
      faces.beta0[e] =
          process.uncontrolledDrift(direction, xOf(s), yOf(s), t) - (DR - DL) / (2.0 * h);
      faces.gain0[e] = process.controlGain(direction, 0, xOf(s), yOf(s), t);
      faces.gain1[e] = process.controlGain(direction, 1, xOf(s), yOf(s), t);
    }
  }
}

void ChangCooperPlane::refreshCoefficients(double t) {
  if (!process.sharedByThreads()) {
    // Every face is the same function of its position: the same values in
    // one thread.
    refreshFaces(0, t, 0, ny);
    refreshFaces(1, t, 0, nx);
    return;
  }
  pool.forChunks(ny, kRowChunk,
                 [&](long long begin, long long end) { refreshFaces(0, t, begin, end); });
  pool.forChunks(nx, kColumnChunk,
                 [&](long long begin, long long end) { refreshFaces(1, t, begin, end); });
}

// Both branches keep c+ - c- = beta and dc+ - dc- = 1, up to rounding. For a = 1 and beta = 2, w
// is 2, B(2) is about 0.313 and B(-2) about 2.313, whose difference is 2 again.
void ChangCooperPlane::fluxes(Faces& faces, long long e, double u0, double u1) const {
  const double beta = faces.beta0[e] + faces.gain0[e] * u0 + faces.gain1[e] * u1;
  const double a = faces.aOverH[e];
  const double w = beta / a;
  // The quotient is formed before a is tested: a = 0 gives an infinity or a NaN, and a tiny a can
  // overflow. These cases go to the upwind branch below instead of into the exponential.
  if (a > 0.0 && std::isfinite(w)) {
    // cPlus = a B(-w), cMinus = a B(w) and their derivatives in w, from one
    // exponential.
    const BernoulliWeight::Pair weights = BernoulliWeight::pair(w);
    faces.cPlus[e] = a * weights.mirroredValue;
    faces.cMinus[e] = a * weights.value;
    // The factor a cancels: c+ = a B(-beta / a) has the derivative -B'(-w) in beta, and c- has
    // B'(w), so the stored values are derivatives in beta itself.
    faces.dcPlus[e] = -weights.mirroredDerivative;
    faces.dcMinus[e] = weights.derivative;
    return;
  }
  // No diffusion at the face (or none against the drift that a double can
  // tell): upwinding, the limit of the weights for a -> 0.
  faces.cPlus[e] = beta > 0.0 ? beta : 0.0;
  faces.cMinus[e] = beta < 0.0 ? -beta : 0.0;
  // At beta = 0 the one-sided slopes 0 and 1 differ, and their mean 1/2 is taken, which is also
  // -B'(0).
  faces.dcPlus[e] = beta > 0.0 ? 1.0 : (beta < 0.0 ? 0.0 : 0.5);
  faces.dcMinus[e] = beta < 0.0 ? -1.0 : (beta > 0.0 ? 0.0 : -0.5);
}

double ChangCooperPlane::faceControl(const double* u, int l, long long L, long long R) const {
  if (constantControl()) {
    return u[l];
  }
  const double* ul = u + static_cast<long long>(l) * n;
  // A boundary face gets the full value of its one interior point; the derivative methods have to
  // mirror this weighting, whole at the ends and halves between.
  if (L < 0) {
    return ul[R];
  }
  if (R < 0) {
    return ul[L];
  }
  return 0.5 * (ul[L] + ul[R]);
}

// ---------------------------------------------------------------------------
// Factors

// Row j, point i: lower = -dt/h c+ of face i, diagonal 1 + dt/h (c+ of face
// i + 1 + c- of face i), upper = -dt/h c- of face i + 1.
void ChangCooperPlane::factorRows(double dt, long long begin, long long end) {
  const double r = dt / hx;
  const double* u = control.data();
  for (long long j = begin; j < end; ++j) {
    const long long row = j * nx;
    const long long face = j * (nx + 1LL);
    for (int f = 0; f <= nx; ++f) {
      const long long L = f > 0 ? row + f - 1 : -1;
      const long long R = f < nx ? row + f : -1;
      fluxes(rows, face + f, faceControl(u, 0, L, R), faceControl(u, 1, L, R));
    }
    const double* cp = rows.cPlus.data() + face;
    const double* cm = rows.cMinus.data() + face;
    double* mult = rowFactors.multiplier.data() + row;
    double* inv = rowFactors.inversePivot.data() + row;
    double* up = rowFactors.upper.data() + row;
    // The first point has no lower entry: its left neighbour is on the boundary, where the density
    // is zero, though outflow through face 0 still counts in the diagonal by cm[0].
    double pivot = 1.0 + r * (cp[1] + cm[0]);
    mult[0] = 0.0;
    inv[0] = 1.0 / pivot;
    up[0] = -(r * cm[1]);
    for (int i = 1; i < nx; ++i) {
      const double lower = -(r * cp[i]);
      const double diagonal = 1.0 + r * (cp[i + 1] + cm[i]);
      // Eliminating the lower entry changes the diagonal alone. With r and all weights 1 and nx =
      // 2, the diagonal is 3 and the off-diagonal entries are -1: mult[1] = -1/3 and the second
      // pivot is 3 - 1/3 = 8/3.
      mult[i] = lower * inv[i - 1];
      pivot = diagonal - mult[i] * up[i - 1];
      inv[i] = 1.0 / pivot;
      up[i] = -(r * cm[i + 1]);
    }
  }
}

// Columns i = begin .. end - 1, side by side: point (i, j) with faces j and
// j + 1 of column i.
void ChangCooperPlane::factorColumns(double dt, long long begin, long long end) {
  const double r = dt / hy;
  const double* u = control.data();
  // Fluxes go face by face across the chunk, which keeps the inner loop on adjacent entries; all
  // of them must be ready before the elimination, which reads face j + 1 for point j.
  for (int f = 0; f <= ny; ++f) {
    for (long long i = begin; i < end; ++i) {
      const long long L = f > 0 ? i + nx * (f - 1LL) : -1;
      const long long R = f < ny ? i + nx * static_cast<long long>(f) : -1;
      fluxes(columns, i + nx * static_cast<long long>(f), faceControl(u, 0, L, R),
             faceControl(u, 1, L, R));
    }
  }
  const double* cp = columns.cPlus.data();
  const double* cm = columns.cMinus.data();
  double* mult = columnFactors.multiplier.data();
  double* inv = columnFactors.inversePivot.data();
  double* up = columnFactors.upper.data();
  for (long long i = begin; i < end; ++i) {
    mult[i] = 0.0;
    inv[i] = 1.0 / (1.0 + r * (cp[i + nx] + cm[i]));
    up[i] = -(r * cm[i + nx]);
  }
  for (long long j = 1; j < ny; ++j) {
    const long long row = j * nx;
    for (long long i = begin; i < end; ++i) {
      // Column faces share the stride nx with the points, so k is both the point and the face
      // below it, k + nx the face above and k - nx the point below.
      const long long k = row + i;
      const double lower = -(r * cp[k]);
      const double diagonal = 1.0 + r * (cp[k + nx] + cm[k]);
      mult[k] = lower * inv[k - nx];
      inv[k] = 1.0 / (diagonal - mult[k] * up[k - nx]);
      up[k] = -(r * cm[k + nx]);
    }
  }
}

// Overwrites the weights and factors of the previous call, so later solves, products and
// derivatives refer to this u and, for the solves, this dt. u must hold controlDim() values. Both
// directions use the full dt.
void ChangCooperPlane::factor(double dt, const double* u) {
  std::copy(u, u + m, control.begin());
  pool.forChunks(ny, kRowChunk,
                 [&](long long begin, long long end) { factorRows(dt, begin, end); });
  pool.forChunks(nx, kColumnChunk,
                 [&](long long begin, long long end) { factorColumns(dt, begin, end); });
}

// ---------------------------------------------------------------------------
// Solves

namespace {

// The rows begin .. end - 1 (at most kRowChunk of them) of a row sweep side
// by side: their recurrences are independent, so interleaving them hides
// the latency of each one's chain; every row's arithmetic is its own.
template <class Step>
void interleavedRows(long long begin, long long end, const Step& step) {
  const long long rows = end - begin;
  // The row count travels as a type, letting step size its arrays at compile time. A shorter chunk
  // falls back to one row per call: a chunk of two rows makes two calls with a count of 1.
  if (rows == kRowChunk) {
    step(begin, std::integral_constant<long long, kRowChunk>{});
    return;
  }
  for (long long j = begin; j < end; ++j) {
    step(j, std::integral_constant<long long, 1>{});
  }
}

}  // namespace

// Solves L y = x from the left end and U x = y from the right, both in place. For the matrix (3,
// -1; -1, 3) and the right side (1, 1), v[1] becomes 4/3, then 4/3 * 3/8 = 1/2, and v[0] = (1 +
// 1/2) / 3 = 1/2.
void ChangCooperPlane::solveX(double* x) const {
  pool.forChunks(ny, kRowChunk, [&](long long begin, long long end) {
    interleavedRows(begin, end, [&](long long first, auto count) {
      constexpr long long R = decltype(count)::value;
      double* v[R];
      const double* mult[R];
      const double* inv[R];
      const double* up[R];
      for (long long r = 0; r < R; ++r) {
        const long long row = (first + r) * nx;
        v[r] = x + row;
        mult[r] = rowFactors.multiplier.data() + row;
        inv[r] = rowFactors.inversePivot.data() + row;
        up[r] = rowFactors.upper.data() + row;
      }
      for (int i = 1; i < nx; ++i) {
        for (long long r = 0; r < R; ++r) {
          v[r][i] = v[r][i] - mult[r][i] * v[r][i - 1];
        }
      }
      // The last point has no right neighbour in the system, so the pivot alone finishes it; for
      // nx = 1 this is the whole solve.
      for (long long r = 0; r < R; ++r) {
        v[r][nx - 1] = v[r][nx - 1] * inv[r][nx - 1];
      }
      for (int i = nx - 2; i >= 0; --i) {
        for (long long r = 0; r < R; ++r) {
          v[r][i] = (v[r][i] - up[r][i] * v[r][i + 1]) * inv[r][i];
        }
      }
    });
  });
}

// With M = L U the transpose is U^T L^T, so the order reverses: U^T, which carries the pivots, is
// solved first from the left end, and the unit-diagonal L^T then from the right.
void ChangCooperPlane::solveXTransposed(double* x) const {
  pool.forChunks(ny, kRowChunk, [&](long long begin, long long end) {
    interleavedRows(begin, end, [&](long long first, auto count) {
      constexpr long long R = decltype(count)::value;
      double* v[R];
      const double* mult[R];
      const double* inv[R];
      const double* up[R];
      for (long long r = 0; r < R; ++r) {
        const long long row = (first + r) * nx;
        v[r] = x + row;
        mult[r] = rowFactors.multiplier.data() + row;
        inv[r] = rowFactors.inversePivot.data() + row;
        up[r] = rowFactors.upper.data() + row;
      }
      for (long long r = 0; r < R; ++r) {
        v[r][0] = v[r][0] * inv[r][0];
      }
      for (int i = 1; i < nx; ++i) {
        for (long long r = 0; r < R; ++r) {
          v[r][i] = (v[r][i] - up[r][i - 1] * v[r][i - 1]) * inv[r][i];
        }
      }
      for (int i = nx - 2; i >= 0; --i) {
        for (long long r = 0; r < R; ++r) {
          // L^T couples point i to i + 1 through the multiplier stored at i + 1; its diagonal is
          // 1, so no pivot enters.
          v[r][i] = v[r][i] - mult[r][i + 1] * v[r][i + 1];
        }
      }
    });
  });
}

// The same elimination as solveX(), but over whole chunks of columns: the recurrence steps from
// row to row by nx, leaving the loop over i free of dependencies.
void ChangCooperPlane::solveY(double* x) const {
  pool.forChunks(nx, kColumnChunk, [&](long long begin, long long end) {
    const double* mult = columnFactors.multiplier.data();
    const double* inv = columnFactors.inversePivot.data();
    const double* up = columnFactors.upper.data();
    for (long long j = 1; j < ny; ++j) {
      const long long row = j * nx;
      for (long long i = begin; i < end; ++i) {
        x[row + i] = x[row + i] - mult[row + i] * x[row - nx + i];
      }
    }
    const long long last = (ny - 1LL) * nx;
    for (long long i = begin; i < end; ++i) {
      x[last + i] = x[last + i] * inv[last + i];
    }
    for (long long j = ny - 2; j >= 0; --j) {
      const long long row = j * nx;
      for (long long i = begin; i < end; ++i) {
        x[row + i] = (x[row + i] - up[row + i] * x[row + nx + i]) * inv[row + i];
      }
    }
  });
}

void ChangCooperPlane::solveYTransposed(double* x) const {
  pool.forChunks(nx, kColumnChunk, [&](long long begin, long long end) {
    const double* mult = columnFactors.multiplier.data();
    const double* inv = columnFactors.inversePivot.data();
    const double* up = columnFactors.upper.data();
    for (long long i = begin; i < end; ++i) {
      x[i] = x[i] * inv[i];
    }
    // U^T couples a point to the row below through the upper entry stored there, hence row - nx on
    // up; that row must already be finished, so j runs upwards.
    for (long long j = 1; j < ny; ++j) {
      const long long row = j * nx;
      for (long long i = begin; i < end; ++i) {
        x[row + i] = (x[row + i] - up[row - nx + i] * x[row - nx + i]) * inv[row + i];
      }
    }
    for (long long j = ny - 2; j >= 0; --j) {
      const long long row = j * nx;
      for (long long i = begin; i < end; ++i) {
        x[row + i] = x[row + i] - mult[row + nx + i] * x[row + nx + i];
      }
    }
  });
}

// ---------------------------------------------------------------------------
// Control derivative

// s_f = (p_R - p_L) (dc+ rho_L - dc- rho_R) at every face of row j; the
// derivative adds dt / h s_f G_0l(face) to component l (to both points
// beside the face by halves, for a distributed control).
void ChangCooperPlane::rowDerivative(double factor, const double* p, const double* rho, long long j,
                                     double* dJdu) {
  const long long row = j * nx;
  const long long face = j * (nx + 1LL);
  const double scale = factor / hx;
  double sum0 = 0.0;
  double sum1 = 0.0;
  for (int f = 0; f <= nx; ++f) {
    const long long e = face + f;
    const double pL = f > 0 ? p[row + f - 1] : 0.0;
    const double pR = f < nx ? p[row + f] : 0.0;
    const double rhoL = f > 0 ? rho[row + f - 1] : 0.0;
    const double rhoR = f < nx ? rho[row + f] : 0.0;
    const double s = scale * ((pR - pL) * (rows.dcPlus[e] * rhoL - rows.dcMinus[e] * rhoR));
    const double d0 = s * rows.gain0[e];
    const double d1 = s * rows.gain1[e];
    if (constantControl()) {
      sum0 += d0;
      sum1 += d1;
      continue;
    }
    double* du0 = dJdu + row;
    double* du1 = dJdu + n + row;
    // The transpose of faceControl(): an end face depends on one point with weight 1, an inner
    // face on two with weight 1/2, so d0 = 0.6 adds 0.6 at an end and 0.3 to both neighbours
    // inside.
    if (f == 0) {
      du0[0] += d0;
      du1[0] += d1;
    } else if (f == nx) {
      du0[nx - 1] += d0;
      du1[nx - 1] += d1;
    } else {
      du0[f - 1] += 0.5 * d0;
      du1[f - 1] += 0.5 * d1;
      du0[f] += 0.5 * d0;
      du1[f] += 0.5 * d1;
    }
  }
  rowSums[2 * j] = sum0;
  rowSums[2 * j + 1] = sum1;
}

void ChangCooperPlane::columnDerivative(double factor, const double* p, const double* rho,
                                        long long begin, long long end, double* dJdu) {
  const double scale = factor / hy;
  // The sums accumulate over the faces below and still hold the last call's values, so they are
  // cleared first.
  for (long long i = begin; i < end; ++i) {
    columnSums[2 * i] = 0.0;
    columnSums[2 * i + 1] = 0.0;
  }
  for (int f = 0; f <= ny; ++f) {
    const long long L = (f - 1LL) * nx;
    const long long R = static_cast<long long>(f) * nx;
    for (long long i = begin; i < end; ++i) {
      const long long e = i + static_cast<long long>(nx) * f;
      const double pL = f > 0 ? p[L + i] : 0.0;
      const double pR = f < ny ? p[R + i] : 0.0;
      const double rhoL = f > 0 ? rho[L + i] : 0.0;
      const double rhoR = f < ny ? rho[R + i] : 0.0;
      const double s = scale * ((pR - pL) * (columns.dcPlus[e] * rhoL - columns.dcMinus[e] * rhoR));
      const double d0 = s * columns.gain0[e];
      const double d1 = s * columns.gain1[e];
      if (constantControl()) {
        columnSums[2 * i] += d0;
        columnSums[2 * i + 1] += d1;
        continue;
      }
      double* du0 = dJdu;
      double* du1 = dJdu + n;
      if (f == 0) {
        du0[R + i] += d0;
        du1[R + i] += d1;
      } else if (f == ny) {
        du0[L + i] += d0;
        du1[L + i] += d1;
      } else {
        du0[L + i] += 0.5 * d0;
        du1[L + i] += 0.5 * d1;
        du0[R + i] += 0.5 * d0;
        du1[R + i] += 0.5 * d1;
      }
    }
  }
}

// Adds into dJdu, so the caller sets its starting values. The gains come straight from the last
// refresh but the flux derivatives from the last factor(), so a refresh between factor() and this
// call would mix two sets of coefficients.
void ChangCooperPlane::addControlDerivative(int direction, double scale, const double* p,
                                            const double* rho, double* dJdu) {
  if (direction == 0) {
    pool.forChunks(ny, kRowChunk, [&](long long begin, long long end) {
      for (long long j = begin; j < end; ++j) {
        rowDerivative(scale, p, rho, j, dJdu);
      }
    });
  } else {
    pool.forChunks(nx, kColumnChunk, [&](long long begin, long long end) {
      columnDerivative(scale, p, rho, begin, end, dJdu);
    });
  }
  // The line methods left dJdu untouched for a constant control, since all lines share its two
  // components. Rounding depends on the order of addition, so a serial loop fixes it.
  if (constantControl()) {
    // The sums over lines in line order.
    const std::vector<double>& sums = direction == 0 ? rowSums : columnSums;
    const int lines = direction == 0 ? ny : nx;
    for (int l = 0; l < 2; ++l) {
      double sum = 0.0;
      for (int k = 0; k < lines; ++k) {
        sum += sums[2 * k + l];
      }
      dJdu[l] += sum;
    }
  }
}

// ---------------------------------------------------------------------------
// Products

void ChangCooperPlane::applyOperator(const double* x, double* out) const {
  // The row pass assigns out and the column pass adds to it, so out needs no initial values but
  // the order matters. x and out must not overlap, as the second pass reads x again.
  for (int j = 0; j < ny; ++j) {
    const double* cp = rows.cPlus.data() + j * (nx + 1LL);
    const double* cm = rows.cMinus.data() + j * (nx + 1LL);
    const double* v = x + static_cast<long long>(j) * nx;
    double* o = out + static_cast<long long>(j) * nx;
    for (int i = 0; i < nx; ++i) {
      const double left = i > 0 ? v[i - 1] : 0.0;
      const double right = i < nx - 1 ? v[i + 1] : 0.0;
      // Inflow from the neighbours minus outflow through both faces. With nx = 2 and all weights,
      // hx and values 1, both points get 1 - 1 - 1 = -1; the total -2 is what leaves through the
      // ends.
      o[i] = (cp[i] * left - cm[i] * v[i] - cp[i + 1] * v[i] + cm[i + 1] * right) / hx;
    }
  }
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      const long long k = i + static_cast<long long>(nx) * j;
      const double* cp = columns.cPlus.data();
      const double* cm = columns.cMinus.data();
      const double below = j > 0 ? x[k - nx] : 0.0;
      const double above = j < ny - 1 ? x[k + nx] : 0.0;
      out[k] += (cp[k] * below - cm[k] * x[k] - cp[k + nx] * x[k] + cm[k + nx] * above) / hy;
    }
  }
}

void ChangCooperPlane::applyTransposed(const double* p, double* out) const {
  // (A^T p)_k = sum over the faces of k of the flux coefficient of rho_k
  // times the difference of p across the face, divided by h.
  for (int j = 0; j < ny; ++j) {
    const double* cp = rows.cPlus.data() + j * (nx + 1LL);
    const double* cm = rows.cMinus.data() + j * (nx + 1LL);
    const double* v = p + static_cast<long long>(j) * nx;
    double* o = out + static_cast<long long>(j) * nx;
    for (int i = 0; i < nx; ++i) {
      const double left = i > 0 ? v[i - 1] : 0.0;
      const double right = i < nx - 1 ? v[i + 1] : 0.0;
      o[i] = (cp[i + 1] * (right - v[i]) + cm[i] * (left - v[i])) / hx;
    }
  }
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      const long long k = i + static_cast<long long>(nx) * j;
      const double* cp = columns.cPlus.data();
      const double* cm = columns.cMinus.data();
      const double below = j > 0 ? p[k - nx] : 0.0;
      const double above = j < ny - 1 ? p[k + nx] : 0.0;
      out[k] += (cp[k + nx] * (above - p[k]) + cm[k] * (below - p[k])) / hy;
    }
  }
}

double ChangCooperPlane::outflow(int direction, const double* x) const {
  double rate = 0.0;
  if (direction == 0) {
    for (int j = 0; j < ny; ++j) {
      const long long face = j * (nx + 1LL);
      const double* v = x + static_cast<long long>(j) * nx;
      // At face 0 the flux is -c- v[0], so c- v[0] is what goes out to the left; at face nx it is
      // c+ v[nx - 1].
      rate += rows.cMinus[face] * v[0] + rows.cPlus[face + nx] * v[nx - 1];
    }
    return rate * hy;
  }
  const long long last = (ny - 1LL) * nx;
  for (int i = 0; i < nx; ++i) {
    rate +=
        columns.cMinus[i] * x[i] + columns.cPlus[i + static_cast<long long>(nx) * ny] * x[last + i];
  }
  return rate * hx;
}

// ---------------------------------------------------------------------------
// Explicit line steps

// x <- x + s A_d x (or A_d^T x) along every line of direction d: the new
// value of a point from its old value `here`, its neighbours `low` and `high`
// on the line (0 beyond the ends) and the coefficients of its two faces,
// c+ and c- of the face below (cpLow, cmLow) and of the face above (cpHigh,
// cmHigh), as `increment` gives it, times s / h.
template <class Increment>
void ChangCooperPlane::explicitSweep(int direction, double s, double* x,
                                     const Increment& increment) const {
  if (direction == 0) {
    const double r = s / hx;
    pool.forChunks(ny, kRowChunk, [&](long long begin, long long end) {
      for (long long j = begin; j < end; ++j) {
        const double* cp = rows.cPlus.data() + j * (nx + 1LL);
        const double* cm = rows.cMinus.data() + j * (nx + 1LL);
        double* v = x + j * nx;
        // v[i - 1] is overwritten before point i is computed, so its old value is carried here;
        // without that the sweep would use updated neighbours and no longer be a product with I +
        // s A.
        double left = 0.0;
        for (int i = 0; i < nx; ++i) {
          const double here = v[i];
          const double right = i < nx - 1 ? v[i + 1] : 0.0;
          v[i] = here + r * increment(cp[i], cm[i], cp[i + 1], cm[i + 1], left, here, right);
          left = here;
        }
      }
    });
    return;
  }
  const double r = s / hy;
  pool.forChunks(nx, kColumnChunk, [&](long long begin, long long end) {
    const double* cp = columns.cPlus.data();
    const double* cm = columns.cMinus.data();
    // The old values of the row below, one per column of the chunk; zero at first, as the
    // neighbour below row 0 is on the boundary.
    double below[kColumnChunk] = {};
    for (long long j = 0; j < ny; ++j) {
      const long long row = j * nx;
      for (long long i = begin; i < end; ++i) {
        const long long k = row + i;
        const double here = x[k];
        const double above = j < ny - 1 ? x[k + nx] : 0.0;
        x[k] = here +
               r * increment(cp[k], cm[k], cp[k + nx], cm[k + nx], below[i - begin], here, above);
        below[i - begin] = here;
      }
    }
  });
}

// The diagonal entry is 1 - s (c- + c+) / h, so for s between 0 and explicitLimit() a nonnegative
// x stays nonnegative up to rounding.
void ChangCooperPlane::multiply(int direction, double s, double* x) const {
  explicitSweep(
      direction, s, x,
      [](double cpLow, double cmLow, double cpHigh, double cmHigh, double low, double here,
         double high) { return (cpLow * low - (cmLow + cpHigh) * here) + cmHigh * high; });
}

void ChangCooperPlane::multiplyTransposed(int direction, double s, double* x) const {
  explicitSweep(
      direction, s, x,
      [](double /*cpLow*/, double cmLow, double cpHigh, double /*cmHigh*/, double low, double here,
         double high) { return cpHigh * (high - here) + cmLow * (low - here); });
}

double ChangCooperPlane::explicitLimit() const {
  double limit = std::numeric_limits<double>::infinity();
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      const long long xf = i + (nx + 1LL) * j;
      const long long yf = i + static_cast<long long>(nx) * j;
      // The rate at which a point loses mass along its row; its diagonal entry reaches zero at s =
      // 1 / rate. For c- = 3, c+ = 1 and h = 0.5 the rate is 8 and the limit 0.125.
      const double rateX = (rows.cMinus[xf] + rows.cPlus[xf + 1]) / hx;
      const double rateY = (columns.cMinus[yf] + columns.cPlus[yf + nx]) / hy;
      // The larger rate counts, not the sum, since multiply() treats one direction at a time. Two
      // zero rates give 1 / 0 = infinity, which leaves the minimum unchanged.
      limit = std::min(limit, 1.0 / std::max(rateX, rateY));
    }
  }
  return limit;
}
