#pragma once

// The Bernoulli function
//
//   B(w) = w / (e^w - 1),   B(0) = 1,
//
// the weight of the Scharfetter-Gummel (Chang-Cooper) flux: with the Peclet
// number w = h B_face / C_face of a cell face, the flux between the values
// rho_i and rho_{i+1} beside it is (C / h) [B(-w) rho_{i+1} - B(w) rho_i].
// B is positive and decreasing, B(-w) - B(w) = w, B(w) -> |w| for
// w -> -infinity (upwinding) and B(w) = 1 - w/2 + O(w^2) near 0 (central
// differencing).
//
// Away from 0 it is evaluated as w / expm1(w), which has no cancellation for
// any w (for w above about 709 expm1 overflows and B is 0, its value to
// double precision); near 0 by its Taylor series in the Bernoulli numbers,
//
//   B(w)  = 1 - w/2 + w^2/12 - w^4/720 + w^6/30240 - w^8/1209600,
//   B'(w) = -1/2 + w/6 - w^3/180 + w^5/5040 - w^7/151200,
//
// whose first omitted terms lie below 1e-20 in the ranges where they are
// used. The derivative away from 0 is B'(w) = (B(w) / w) (1 - w - B(w)).
//
// Both weights of a face and their derivatives come from one evaluation at
// a = |w| >= 0 by the identities B(-a) = B(a) + a and B'(-a) = -1 - B'(a),
// whose terms have one sign, so that the sums lose nothing: one expm1 for
// the four values.
class BernoulliWeight {
 public:
  // Below these |w| the series are used.
  static constexpr double valueSeriesLimit = 1e-2;
  static constexpr double derivativeSeriesLimit = 1e-1;

  static double value(double w);
  static double derivative(double w);

  // B(w), B(-w), B'(w) and B'(-w).
  struct Pair {
    double value;
    double mirroredValue;
    double derivative;
    double mirroredDerivative;
  };
  static Pair pair(double w);

 private:
  // B'(w) from b = B(w), which only the closed form reads.
  static double derivativeFrom(double w, double b);
};
