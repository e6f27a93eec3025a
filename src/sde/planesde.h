#pragma once

#include <cmath>
#include <span>

#include "model/planeprocess.h"

class PlaneGrid;

// The stochastic process of a PlaneProcess on the rectangle of a PlaneGrid,
//
//   dX = (f(X, t) + G(X, t) u(X)) dt + Sigma(X, t) dW,   Sigma = diag(s_1, s_2),
//
// s_k = sqrt(D_k), the coefficients evaluated at the path's position (the
// built-in processes by their formulas inline, a process of formulas by its
// formulas: the same law as the Fokker-Planck equation's, with no
// interpolation error of the grid). A path is absorbed when it leaves the
// open rectangle, as the zero density on its boundary removes mass.
//
// Control. A ControlVector acts at the position (x, y) of a path: one vector
// (u_1, u_2) everywhere (controlDim 2), or one per interior grid point
// (controlDim 2 nx ny: u_1 at the nx ny points, index i + nx j, then u_2),
// read by bilinear interpolation in the grid cell around (x, y),
//
//   u = (1 - b) [(1 - a) u_{i,j} + a u_{i+1,j}] + b [(1 - a) u_{i,j+1} + a u_{i+1,j+1}],
//
// a = (x - x_i) / hx, b = (y - y_j) / hy, formed as r + w (r' - r) along x and
// then along y; along each axis the value is held at the outermost grid
// points beyond them (as on the interval), so that it is exact on bilinear
// functions inside the grid.
class PlaneSde {
 public:
  using ProcessType = PlaneProcess;
  static constexpr int dimension = 2;

  // Keeps a reference to the process. Throws std::invalid_argument for a
  // control dimension other than 2 and 2 nx ny.
  PlaneSde(const PlaneProcess& process, const PlaneGrid& grid, int controlDim);

  const PlaneProcess& getProcess() const { return *process; }
  int getControlDim() const { return controlDim; }

  // Whether (x, y) lies strictly inside the rectangle.
  bool inside(double x, double y) const {
    return xLeft < x && x < xRight && yBottom < y && y < yTop;
  }

  // The two components of the control u (controlDim values) at (x, y).
  void controlAt(std::span<const double> u, double x, double y, double& u1, double& u2) const {
    if (controlDim == 2) {
      u1 = u[0];
      u2 = u[1];
      return;
    }
    const Axis a = axis((x - x0) * inverseHx, nx);
    const Axis b = axis((y - y0) * inverseHy, ny);
    u1 = bilinear(u.data(), a, b);
    u2 = bilinear(u.data() + static_cast<std::ptrdiff_t>(nx) * ny, a, b);
  }

  // The stepping of PathEnsemble on (x[0], x[1]) with the normals z[0],
  // z[1]: a sample of the initial law, whether it lies inside, one
  // Euler-Maruyama step in place,
  //   x_k <- x_k + (f_k + G_k1 u_1 + G_k2 u_2) h + sqrt(D_k) (sqrt(h) z_k).
  void initialPoint(const PlaneProcess& p, const double* z, double* x) const {
    p.initialSample(z[0], z[1], x[0], x[1]);
  }
  bool contains(const double* x) const { return inside(x[0], x[1]); }
  template <class P>
  void step(const P& p, std::span<const double> u, double* xy, double t, double h, double sqrtH,
            const double* z) const {
    const double x = xy[0];
    const double y = xy[1];
    double u1 = 0.0;
    double u2 = 0.0;
    controlAt(u, x, y, u1, u2);
    const double b1 = p.uncontrolledDrift(0, x, y, t) +
                      (p.controlGain(0, 0, x, y, t) * u1 + p.controlGain(0, 1, x, y, t) * u2);
    const double b2 = p.uncontrolledDrift(1, x, y, t) +
                      (p.controlGain(1, 0, x, y, t) * u1 + p.controlGain(1, 1, x, y, t) * u2);
    xy[0] = x + b1 * h + std::sqrt(p.diffusion(0, x, y, t)) * (sqrtH * z[0]);
    xy[1] = y + b2 * h + std::sqrt(p.diffusion(1, x, y, t)) * (sqrtH * z[1]);
  }

 private:
  // The two grid indices around a position s (in units of the spacing from
  // the first interior point) and the weight of the second.
  struct Axis {
    int first;
    int second;
    double weight;
  };
  static Axis axis(double s, int n) {
    if (!(s > 0.0)) {
      return {0, 0, 0.0};
    }
    if (s >= static_cast<double>(n - 1)) {
      return {n - 1, n - 1, 0.0};
    }
    const int i = static_cast<int>(s);
    return {i, i + 1, s - i};
  }
  double bilinear(const double* v, const Axis& a, const Axis& b) const {
    const double* row0 = v + static_cast<std::ptrdiff_t>(nx) * b.first;
    const double* row1 = v + static_cast<std::ptrdiff_t>(nx) * b.second;
    const double r0 = row0[a.first] + a.weight * (row0[a.second] - row0[a.first]);
    const double r1 = row1[a.first] + a.weight * (row1[a.second] - row1[a.first]);
    return r0 + b.weight * (r1 - r0);
  }

  const PlaneProcess* process;
  double xLeft;
  double xRight;
  double yBottom;
  double yTop;
  int nx;
  int ny;
  int controlDim;
  // The first interior grid point and 1 / h along each axis.
  double x0;
  double y0;
  double inverseHx;
  double inverseHy;
};
