#pragma once

#include <cmath>
#include <span>

#include "model/process.h"

class UniformGrid;

// The stochastic process whose density a Fokker-Planck model describes:
//
//   dX = b(X, t, u(X)) dt + sigma(X, t) dW,   sigma = sqrt(D),
//
// on the interval (xLeft, xRight) of the model's grid, with the drift b and
// the diffusion D of the Process. A path is absorbed when it reaches an end
// of the interval, as the zero density there removes mass from the
// Fokker-Planck equation.
//
// Control. A ControlVector of the model acts at the position x of a path: a
// single value everywhere (controlDim 1), or one value per interior grid
// point x_i = x_0 + i h (controlDim = stateDim), read by linear interpolation
// between the two grid points around x and held at u_0 left of x_0 and at
// u_{n-1} right of x_{n-1}.
//
// Initial law: the process's initial density, sampled from a standard
// normal z by its initialSample.
class ControlledSde {
 public:
  using ProcessType = Process;
  static constexpr int dimension = 1;

  // Keeps a reference to the process. Throws std::invalid_argument for a
  // control dimension other than 1 and the number of grid points.
  ControlledSde(const Process& process, const UniformGrid& grid, int controlDim);

  const Process& getProcess() const { return *process; }
  double getXLeft() const { return xLeft; }
  int getStateDim() const { return stateDim; }
  int getControlDim() const { return controlDim; }

  // Whether x lies strictly inside the interval.
  bool inside(double x) const { return xLeft < x && x < xRight; }

  // The control u (controlDim values) at position x.
  double controlAt(std::span<const double> u, double x) const {
    if (controlDim == 1) {
      return u[0];
    }
    const double s = (x - x0) * inverseH;
    if (!(s > 0.0)) {
      return u[0];
    }
    if (s >= lastIndex) {
      return u[stateDim - 1];
    }
    const int i = static_cast<int>(s);
    const double w = s - i;
    return u[i] + w * (u[i + 1] - u[i]);
  }

  // One Euler-Maruyama step of length h (sqrtH = sqrt(h)) from x at time t
  // with the standard normal z: x + b(x, t, u(x)) h + sqrt(D(x, t)) (sqrt(h) z),
  // the process p being this one's (as its own class where the caller knows
  // it, so that the formulas are inline).
  template <class P>
  double eulerMaruyamaStep(const P& p, std::span<const double> u, double x, double t, double h,
                           double sqrtH, double z) const {
    return x + p.drift(x, t, controlAt(u, x)) * h + std::sqrt(p.diffusion(x, t)) * (sqrtH * z);
  }

  // The stepping of PathEnsemble, on the one coordinate x[0] with the
  // normal z[0]: a sample of the initial law, whether it lies inside, one
  // Euler-Maruyama step in place.
  void initialPoint(const Process& p, const double* z, double* x) const {
    x[0] = p.initialSample(z[0]);
  }
  bool contains(const double* x) const { return inside(x[0]); }
  template <class P>
  void step(const P& p, std::span<const double> u, double* x, double t, double h, double sqrtH,
            const double* z) const {
    x[0] = eulerMaruyamaStep(p, u, x[0], t, h, sqrtH, z[0]);
  }

 private:
  const Process* process;
  double xLeft;
  double xRight;
  int stateDim;
  int controlDim;
  // The first interior grid point, 1 / h and n - 1 as a double.
  double x0;
  double inverseH;
  double lastIndex;
};
