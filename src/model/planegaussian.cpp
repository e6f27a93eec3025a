#include "model/planegaussian.h"

#include <cmath>
#include <numbers>

PlaneGaussian::Matrix PlaneGaussian::inverse(const Matrix& a) {
  const double d = determinant(a);
  return {a[3] / d, -a[1] / d, -a[2] / d, a[0] / d};
}

PlaneGaussian::Matrix PlaneGaussian::product(const Matrix& a, const Matrix& b) {
  return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
          a[2] * b[1] + a[3] * b[3]};
}

// With s = tr A / 2 and q^2 = s^2 - det A, e^A = e^s (c I + k (A - s I)):
// c = cosh q, k = sinh q / q for q^2 > 0, cos and sin of |q| for q^2 < 0.
PlaneGaussian::Matrix PlaneGaussian::exponential(const Matrix& a) {
  const double s = 0.5 * (a[0] + a[3]);
  const double q2 = s * s - determinant(a);
  double c = 1.0;
  double k = 1.0;
  if (q2 > 0.0) {
    const double q = std::sqrt(q2);
    c = std::cosh(q);
    k = std::sinh(q) / q;
  } else if (q2 < 0.0) {
    const double q = std::sqrt(-q2);
    c = std::cos(q);
    k = std::sin(q) / q;
  }
  const double e = std::exp(s);
  return {e * (c + k * (a[0] - s)), e * (k * a[1]), e * (k * a[2]), e * (c + k * (a[3] - s))};
}

// The three equations of the entries p, q, r of P = [[p, q], [q, r]]:
//   2 t11 p + 2 t12 q                 = s11
//   t21 p + (t11 + t22) q + t12 r     = s12
//   2 t21 q + 2 t22 r                 = s22
// solved by Cramer's rule.
PlaneGaussian::Matrix PlaneGaussian::stationaryCovariance(const Matrix& t, const Matrix& S) {
  const double A[3][3] = {
      {2 * t[0], 2 * t[1], 0.0}, {t[2], t[0] + t[3], t[1]}, {0.0, 2 * t[2], 2 * t[3]}};
  const double b[3] = {S[0], S[1], S[3]};
  const auto det3 = [](const double M[3][3]) {
    return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) -
           M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
           M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
  };
  const double d = det3(A);
  double x[3];
  for (int c = 0; c < 3; ++c) {
    double M[3][3];
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) {
        M[r][k] = k == c ? b[r] : A[r][k];
      }
    }
    x[c] = det3(M) / d;
  }
  return {x[0], x[1], x[1], x[2]};
}

double PlaneGaussian::density(const Vector& m, const Matrix& P, double x, double y) {
  const Matrix Q = inverse(P);
  const double dx = x - m[0];
  const double dy = y - m[1];
  const double quadratic = dx * (Q[0] * dx + Q[1] * dy) + dy * (Q[2] * dx + Q[3] * dy);
  return std::exp(-0.5 * quadratic) / (2.0 * std::numbers::pi * std::sqrt(determinant(P)));
}

double PlaneGaussian::innerProduct(const Vector& m1, const Matrix& P1, const Vector& m2,
                                   const Matrix& P2) {
  const Matrix sum = {P1[0] + P2[0], P1[1] + P2[1], P1[2] + P2[2], P1[3] + P2[3]};
  return density({0.0, 0.0}, sum, m1[0] - m2[0], m1[1] - m2[1]);
}

double PlaneGaussian::squaredDistance(const Vector& m1, const Matrix& P1, const Vector& m2,
                                      const Matrix& P2) {
  return innerProduct(m1, P1, m1, P1) + innerProduct(m2, P2, m2, P2) -
         2.0 * innerProduct(m1, P1, m2, P2);
}

void PlaneGaussian::propagate(const Matrix& theta, const Matrix& sigmaSquared, const Vector& u,
                              double t, Vector& m, Matrix& P) {
  const Matrix E = exponential({-theta[0] * t, -theta[1] * t, -theta[2] * t, -theta[3] * t});
  const Matrix Pinf = stationaryCovariance(theta, sigmaSquared);
  const Vector Em = apply(E, m);
  const Vector shift = apply(inverse(theta), apply({1.0 - E[0], -E[1], -E[2], 1.0 - E[3]}, u));
  m = {Em[0] + shift[0], Em[1] + shift[1]};
  const Matrix D = {P[0] - Pinf[0], P[1] - Pinf[1], P[2] - Pinf[2], P[3] - Pinf[3]};
  const Matrix EDE = product(product(E, D), transpose(E));
  P = {EDE[0] + Pinf[0], EDE[1] + Pinf[1], EDE[2] + Pinf[2], EDE[3] + Pinf[3]};
}
