#pragma once

#include <array>

// Normal densities in the plane and the exact law of the Ornstein-Uhlenbeck
// process dX = (u - Theta X) dt + Sigma dW with a constant control u: a
// normal law N(m, P) stays normal, with
//
//   m(t) = E m(0) + Theta^{-1} (I - E) u,   E = e^{-Theta t},
//   P(t) = E (P(0) - P_inf) E^T + P_inf,    Theta P_inf + P_inf Theta^T = Sigma Sigma^T.
//
// The L2 inner product of two normal densities is a normal density of the
// difference of their means, int N(m1, P1) N(m2, P2) = N(m1 - m2; 0, P1 + P2),
// which gives ||f - g||^2 = <f, f> + <g, g> - 2 <f, g> in closed form.
class PlaneGaussian {
 public:
  // Row major: {a11, a12, a21, a22}.
  using Matrix = std::array<double, 4>;
  using Vector = std::array<double, 2>;

  static double determinant(const Matrix& a) { return a[0] * a[3] - a[1] * a[2]; }
  static Matrix inverse(const Matrix& a);
  static Matrix product(const Matrix& a, const Matrix& b);
  static Matrix transpose(const Matrix& a) { return {a[0], a[2], a[1], a[3]}; }
  static Vector apply(const Matrix& a, const Vector& v) {
    return {a[0] * v[0] + a[1] * v[1], a[2] * v[0] + a[3] * v[1]};
  }
  // e^A of a 2 x 2 matrix (by its trace and determinant).
  static Matrix exponential(const Matrix& a);
  // The P that solves Theta P + P Theta^T = S (S symmetric).
  static Matrix stationaryCovariance(const Matrix& theta, const Matrix& S);

  // N(m, P) at (x, y).
  static double density(const Vector& m, const Matrix& P, double x, double y);
  // int N(m1, P1) N(m2, P2) and ||N(m1, P1) - N(m2, P2)||^2.
  static double innerProduct(const Vector& m1, const Matrix& P1, const Vector& m2,
                             const Matrix& P2);
  static double squaredDistance(const Vector& m1, const Matrix& P1, const Vector& m2,
                                const Matrix& P2);

  // The law at time t of the process started from N(m, P), in place.
  static void propagate(const Matrix& theta, const Matrix& sigmaSquared, const Vector& u, double t,
                        Vector& m, Matrix& P);
};
