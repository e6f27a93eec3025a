#pragma once

// Drift b(x, u) and squared diffusion D(x) = sigma(x)^2 of the controlled
// processes
//
//   dX = b(X, u) dt + sigma(X) dW
//
// of the three examples, with the derivative of the drift by the control:
//
//   1  Ornstein-Uhlenbeck process whose equilibrium the control shifts:
//        b = u - x mu,      D = sigma^2,        db/du = 1;
//   2  geometric Brownian motion with a controlled growth rate:
//        b = (mu + u) x,    D = (x sigma)^2,    db/du = x;
//   3  geometric Brownian motion with an additive control:
//        b = x mu + u,      D = (x sigma)^2,    db/du = 1.
//
// Each formula is written here once, in the order of operations given: the
// Fokker-Planck model evaluates them at its grid points, the particle
// ensemble at the position of every path.
template <int exampleNo>
struct ExampleCoefficients;

template <>
struct ExampleCoefficients<1> {
  double mu;
  double sigma;
  double drift(double x, double u) const { return u - x * mu; }
  double diffusion(double /*x*/) const { return sigma * sigma; }
  double driftDerivative(double /*x*/) const { return 1.0; }
};

template <>
struct ExampleCoefficients<2> {
  double mu;
  double sigma;
  double drift(double x, double u) const { return (mu + u) * x; }
  double diffusion(double x) const { return (x * sigma) * (x * sigma); }
  double driftDerivative(double x) const { return x; }
};

template <>
struct ExampleCoefficients<3> {
  double mu;
  double sigma;
  double drift(double x, double u) const { return x * mu + u; }
  double diffusion(double x) const { return (x * sigma) * (x * sigma); }
  double driftDerivative(double /*x*/) const { return 1.0; }
};

// Calls f(ExampleCoefficients<k>{mu, sigma}) for exampleNo = k in 1 .. 3
// and returns true; returns false, without calling f, for any other number.
// The example is chosen once, so that the loops inside f see the formulas
// inline.
template <class F>
bool withExampleCoefficients(int exampleNo, double mu, double sigma, F&& f) {
  switch (exampleNo) {
    case 1:
      f(ExampleCoefficients<1>{mu, sigma});
      return true;
    case 2:
      f(ExampleCoefficients<2>{mu, sigma});
      return true;
    case 3:
      f(ExampleCoefficients<3>{mu, sigma});
      return true;
    default:
      return false;
  }
}
