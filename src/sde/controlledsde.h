#pragma once

#include <cmath>
#include <span>

#include "model/examplecoefficients.h"

class FokkerPlanck1D;

// The stochastic process whose density a FokkerPlanck1D model describes:
//
//   dX = b(X, u(X)) dt + sigma(X) dW,   sigma(x) = sqrt(D(x)),
//
// on the interval (xLeft, xRight), xRight = xLeft + lengthX, with the drift b
// and the squared diffusion D of the model's example (ExampleCoefficients).
// A path is absorbed when it reaches an end of the interval, as the zero
// density there removes mass from the Fokker-Planck equation.
//
// Control. A ControlVector of the model acts at the position x of a path: a
// single value everywhere (controlDim 1), or one value per interior grid
// point x_i = x_0 + i h (controlDim = stateDim), read by linear interpolation
// between the two grid points around x and held at u_0 left of x_0 and at
// u_{n-1} right of x_{n-1}.
//
// Initial law: the example's initial density, sampled exactly from a
// standard normal z. Example 1: the normal law N(0, 0.2^2), X = 0.2 z;
// examples 2 and 3: the log-normal law with parameters 0.8 and 0.1,
// X = exp(0.8 + 0.1 z).
class ControlledSde {
 public:
  // Takes the example, its parameters, the interval and the grid of the
  // model. Throws std::invalid_argument for an example other than 1, 2 and 3
  // or a control dimension other than 1 and stateDim.
  explicit ControlledSde(const FokkerPlanck1D& model);

  int getExampleNo() const { return exampleNo; }
  double getXLeft() const { return xLeft; }
  int getStateDim() const { return stateDim; }
  int getControlDim() const { return controlDim; }

  // Calls f(coefficients) with the ExampleCoefficients of the example.
  template <class F>
  void withCoefficients(F&& f) const {
    withExampleCoefficients(exampleNo, mu, sigma, f);
  }

  // The initial position for the standard normal z.
  double initialPosition(double z) const {
    return exampleNo == 1 ? 0.2 * z : std::exp(0.8 + 0.1 * z);
  }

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

  // One Euler-Maruyama step of length h (sqrtH = sqrt(h)) from x with the
  // standard normal z: x + b(x, u(x)) h + sqrt(D(x)) (sqrt(h) z).
  template <class Coefficients>
  double eulerMaruyamaStep(const Coefficients& c, std::span<const double> u, double x, double h,
                           double sqrtH, double z) const {
    return x + c.drift(x, controlAt(u, x)) * h + std::sqrt(c.diffusion(x)) * (sqrtH * z);
  }

 private:
  int exampleNo;
  double mu;
  double sigma;
  double xLeft;
  double xRight;
  int stateDim;
  int controlDim;
  // The first interior grid point, 1 / h and n - 1 as a double.
  double x0;
  double inverseH;
  double lastIndex;
};
