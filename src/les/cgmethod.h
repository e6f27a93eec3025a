#pragma once

#include <vector>

#include "common/progresssink.h"
#include "les/iterativelessolver.h"

// Conjugate gradients for symmetric positive definite systems, plain or with
// the diagonal (Jacobi) preconditioner z = w r, w = 1 / diag. A row whose
// diagonal entry is zero gets the weight 1, that is it stays
// unpreconditioned: systems with a zero block on the diagonal, such as the
// multiplier rows of a Newton system with active constraints, can then be
// solved. Without the preconditioner z is r itself.
//
// Started from x = 0 and stopped at the start of the first iteration whose
// squared residual norm r.r is below tol (the unpreconditioned residual
// either way), or after maxSteps iterations (reported to the progress sink).
// With alpha = r.z / d.(A d), x += alpha d, r' = r - alpha A d,
// z' = w r', the coefficient of the new direction d' = beta d + z' has the
// Polak-Ribiere form beta = r'.(z' - z) / (r.z). Each iteration applies the
// matrix once; the start costs no product, the residual of x = 0 being b.
class CGMethod : public IterativeLesSolver {
 public:
  enum class Preconditioner { None, Jacobi };

  explicit CGMethod(const Settings& settings = {},
                    Preconditioner preconditioner = Preconditioner::None,
                    ProgressSink& progress = ProgressSink::none());
  ~CGMethod() override = default;

  LinearSolveSummary solve(const LinearOperator& A, const double* b, double* x) override;

  Preconditioner getPreconditioner() const { return preconditioner; }

 private:
  template <bool jacobi>
  LinearSolveSummary iterate(const LinearOperator& A, const double* b, double* x);

  Preconditioner preconditioner;
  // Work vectors, grown to the largest order seen and reused: new residual,
  // search direction, matrix times direction, the difference z' - z, and for
  // the preconditioner its weights and the preconditioned residuals.
  std::vector<double> rNew;
  std::vector<double> d;
  std::vector<double> q;
  std::vector<double> y;
  std::vector<double> w;
  std::vector<double> z;
  std::vector<double> zNew;
};
