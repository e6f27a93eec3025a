#pragma once

// The exact density of the Ornstein-Uhlenbeck process of example 1,
//
//   dX = (u - mu X) dt + sigma dW,  u constant,
//
// started from the normal density of mean m0 and variance v0 (example 1's
// initial density: m0 = 0, v0 = 0.04). It stays normal, with
//
//   mean      m(t) = u / mu + (m0 - u / mu) e^{-mu t},
//   variance  v(t) = sigma^2 / (2 mu) + (v0 - sigma^2 / (2 mu)) e^{-2 mu t},
//
// the solution of the Fokker-Planck equation of the example on the whole
// line; on [-5, 5] its values at the ends are negligible for the times and
// controls of the examples, so it is the reference against which the
// discretisation's error is measured.
class OrnsteinUhlenbeckDensity {
 public:
  OrnsteinUhlenbeckDensity(double mu, double sigma, double u, double m0 = 0.0, double v0 = 0.04);

  double mean(double t) const;
  double variance(double t) const;
  // The density at x and time t.
  double operator()(double x, double t) const;

 private:
  double mu;
  double sigma;
  double u;
  double m0;
  double v0;
};
