#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/modelassembly.h"
#include "config/fpmpcconfig.h"
#include "config/parametertable.h"
#include "les/bandedlusolver.h"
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
  CGMethod solver({1000, 1e-12});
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
// control 1.5): I - dt A(u) in the five-band layout.
struct StepSystem {
  StepSystem()
      : modelOwned(ModelAssembly::model(config)),
        model(*modelOwned),
        M(static_cast<std::size_t>(n) * 5),
        b(n),
        x(n) {
    std::vector<double> u(config.getControlDim(), 1.5);
    model.stepMatrix(M.data(), 0.0, u.data(), true);
    for (double& v : M) {
      v = config.getDt() * v;
    }
    for (int i = 0; i < n; ++i) {
      M[5 * i + 2] += 1.0;
    }
    model.initialState(b.data());
  }
  FPMPCConfig config = ParameterTable::exampleSet(1);
  std::unique_ptr<FokkerPlanck1D> modelOwned;
  FokkerPlanck1D& model;
  int n = config.getStateDim();
  std::vector<double> M, b, x;
};

// Solved by CG through calc.
void BM_CGBanded399(benchmark::State& state) {
  StepSystem sys;
  CGMethod solver({1000, 1e-12});
  for (auto _ : state) {
    solver.calc(sys.M.data(), sys.b.data(), sys.x.data(), sys.n, 5);
    benchmark::DoNotOptimize(sys.x.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CGBanded399)->Unit(benchmark::kMicrosecond);

// By the banded LU: the factorisation (once per interval in implicit
// Euler), and one solve with the factors, plain (argument 0) and transposed
// (1, the adjoint's).
void BM_BandedLUFactor399(benchmark::State& state) {
  StepSystem sys;
  BandedLUSolver lu;
  for (auto _ : state) {
    lu.factor(sys.M.data(), sys.n, 5);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BandedLUFactor399)->Unit(benchmark::kMicrosecond);

void BM_BandedLUSolve399(benchmark::State& state) {
  StepSystem sys;
  BandedLUSolver lu;
  lu.factor(sys.M.data(), sys.n, 5);
  for (auto _ : state) {
    lu.solveFactored(sys.b.data(), sys.x.data(), state.range(0) == 1);
    benchmark::DoNotOptimize(sys.x.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BandedLUSolve399)
    ->ArgName("transposed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
