#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/fpmpcconfig.h"
#include "les/cgmethod.h"
#include "les/densematrixoperator.h"
#include "les/linearoperator.h"
#include "model/fokkerplanck1d.h"

namespace {

// Counts the products of a solve, one per iteration.
class CountingOperator final : public LinearOperator {
 public:
  explicit CountingOperator(const LinearOperator& op) : op(op) {}
  int size() const override { return op.size(); }
  void apply(const double* v, double* q) const override {
    ++count;
    op.apply(v, q);
  }
  double diagonal(int i) const override { return op.diagonal(i); }
  mutable long long count = 0;

 private:
  const LinearOperator& op;
};

// Dense symmetric positive definite matrix of order 798 (the order of the
// BFGS Newton system of example 1 with horizon 2): A_ij = rho^|i-j| with
// rho = exp(-0.1), condition number about 20.
void BM_CGDenseSPD798(benchmark::State& state) {
  const int n = 798;
  std::vector<double> A(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      A[static_cast<std::size_t>(i) * n + j] = std::exp(-0.1 * std::abs(i - j));
    }
  }
  std::vector<double> b(n);
  for (int i = 0; i < n; ++i) {
    b[i] = std::sin(0.01 * i) + 0.5;
  }
  std::vector<double> x(n);
  CGMethod solver(1000, 1e-12);
  const DenseMatrixOperator dense(A.data(), n);
  CountingOperator counted(dense);
  for (auto _ : state) {
    solver.solve(counted, b.data(), x.data());
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }
  state.counters["iterations"] =
      static_cast<double>(counted.count) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CGDenseSPD798)->Unit(benchmark::kMicrosecond);

// One implicit Euler step system of example 1 (stateDim 399, dt 0.0008,
// control 1.5): I - dt A(u) in the five-band layout, solved by calc.
void BM_CGBanded399(benchmark::State& state) {
  FPMPCConfig config(1, 3);
  FokkerPlanck1D model(&config);
  const int n = config.getStateDim();
  const double dt = config.getDt();
  std::vector<double> u(config.getControlDim(), 1.5);
  std::vector<double> M(static_cast<std::size_t>(n) * 5);
  model.getMatrixA(M.data(), 0.0, u.data(), false, true);
  for (double& v : M) {
    v = dt * v;
  }
  for (int i = 0; i < n; ++i) {
    M[5 * i + 2] += 1.0;
  }
  std::vector<double> b(n);
  model.getInitialState(b.data());
  std::vector<double> x(n);
  CGMethod solver(1000, 1e-12);
  for (auto _ : state) {
    solver.calc(M.data(), b.data(), x.data(), n, 5);
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CGBanded399)->Unit(benchmark::kMicrosecond);

}  // namespace
