#pragma once

// A square linear operator of order size(), as the iterative solvers see it:
// they only apply it to vectors and read its diagonal. Dense and banded
// matrices are two implementations; structured operators (the Newton systems
// of the BFGS method) are others.
//
// Contract of apply: q[i] is the sum of the row's terms A(i, j) * v[j] added
// to 0.0 in increasing column order j, exactly as the plain row-by-row
// product of the matrix would add them (terms that are exact zeros may be
// skipped). q and v never alias.
class LinearOperator {
 public:
  virtual ~LinearOperator() = default;
  virtual int size() const = 0;
  virtual void apply(const double* v, double* q) const = 0;
  virtual double diagonal(int i) const = 0;
};
