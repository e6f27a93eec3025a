#include "optim/newtonoperator.h"

#include <span>

#include "optim/symmetricmatrix.h"

NewtonOperator::NewtonOperator(const SymmetricMatrix& hessian, const double* chi)
    : n(hessian.order()), hessian(hessian), chi(chi) {}

void NewtonOperator::apply(const double* v, double* q) const {
  hessian.product(std::span<const double>(v, n), std::span<double>(q, n));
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
    return hessian(i, i);
  }
  return 0.0;
}
