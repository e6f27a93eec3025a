#include "optim/newtonoperator.h"

NewtonOperator::NewtonOperator(int n, const double* hessian, const double* chi)
    : n(n), hessian(hessian), chi(chi) {}

void NewtonOperator::symmetricProduct(const double* hessian, const double* v, double* q, int n) {
  for (int r = 0; r < n; ++r) {
    q[r] = 0.0;
  }
  // Column c of H is its row c: the update of q by column c reads one
  // contiguous row, and the entries of q are independent of each other, so
  // the loop over r vectorises. Four columns at a time add their terms to
  // each entry one after the other, in column order, with one load and one
  // store of q[r] instead of four.
  int c = 0;
  for (; c + 4 <= n; c += 4) {
    const double* c0 = hessian + static_cast<long long>(c) * n;
    const double* c1 = c0 + n;
    const double* c2 = c1 + n;
    const double* c3 = c2 + n;
    const double v0 = v[c];
    const double v1 = v[c + 1];
    const double v2 = v[c + 2];
    const double v3 = v[c + 3];
    for (int r = 0; r < n; ++r) {
      double sum = q[r];
      sum += c0[r] * v0;
      sum += c1[r] * v1;
      sum += c2[r] * v2;
      sum += c3[r] * v3;
      q[r] = sum;
    }
  }
  for (; c < n; ++c) {
    const double* column = hessian + static_cast<long long>(c) * n;
    const double vc = v[c];
    for (int r = 0; r < n; ++r) {
      q[r] += column[r] * vc;
    }
  }
}

void NewtonOperator::apply(const double* v, double* q) const {
  symmetricProduct(hessian, v, q, n);
  const double* dLambda = v + n;
  double* qLambda = q + n;
  for (int e = 0; e < n; ++e) {
    q[e] += chi[e] * dLambda[e];
    // A dense row sum starts from +0.0, which the explicit addition keeps
    // (it turns a product -0.0 into +0.0).
    qLambda[e] = 0.0 + chi[e] * v[e];
  }
}

double NewtonOperator::diagonal(int i) const {
  if (i < n) {
    return hessian[static_cast<long long>(i) * n + i];
  }
  return 0.0;
}
