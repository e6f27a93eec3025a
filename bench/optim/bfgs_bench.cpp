// The costs of the BFGS method on example 1's first horizon problem (399
// grid points, distributed control, one interval of 625 explicit Euler
// steps): one gradient evaluation, one conjugate gradient iteration on the
// Newton system of order 798 (through NewtonOperator, and through the dense
// 798 x 798 matrix for comparison) beside one plain pass over the 399^2
// entries of H, and one complete BFGS calc and one complete L-BFGS-B calc
// (with the adjoint and with the exact gradient) from the initial density
// and u = 0.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <sstream>
#include <streambuf>
#include <vector>

#include "common/fpmpcconfig.h"
#include "les/cgmethod.h"
#include "les/densematrixoperator.h"
#include "model/fokkerplanck1d.h"
#include "ode/expleuler.h"
#include "optim/bfgs.h"
#include "optim/horizonproblem.h"
#include "optim/lbfgsb.h"
#include "optim/newtonoperator.h"

namespace {

// Swallows standard output (the solvers' and the optimizer's progress lines)
// while a benchmark runs.
class SilentStdout {
 public:
  SilentStdout() : saved(std::cout.rdbuf(sink.rdbuf())) {}
  ~SilentStdout() { std::cout.rdbuf(saved); }
  SilentStdout(const SilentStdout&) = delete;
  SilentStdout& operator=(const SilentStdout&) = delete;

 private:
  std::ostringstream sink;
  std::streambuf* saved;
};

struct Example1 {
  Example1()
      : config(1, 1),
        model(&config),
        euler(&model, &config),
        cg(&config),
        problem(model, euler, HorizonProblem::settings(config)) {
    x0.resize(model.getStateDimension());
    model.getInitialState(x0.data());
  }
  FPMPCConfig config;
  FokkerPlanck1D model;
  ExplEuler euler;
  CGMethod cg;
  HorizonProblem problem;
  std::vector<double> x0;
};

void BM_GradientEvaluation(benchmark::State& state) {
  Example1 ex;
  const int n = ex.problem.size();
  std::vector<double> u(n, 0.0), g(n);
  ex.problem.start(0.0, ex.x0.data());
  for (auto _ : state) {
    ex.problem.gradient(u.data(), g.data());
    benchmark::DoNotOptimize(g.data());
  }
}
BENCHMARK(BM_GradientEvaluation)->Unit(benchmark::kMicrosecond);

// A Newton system of the size of example 1: H an exactly symmetric n x n
// matrix, every third entry active.
struct NewtonSystem {
  static constexpr int n = 399;
  NewtonSystem() : hessian(n * n), chi(n), rhs(2 * n), z(2 * n) {
    std::mt19937_64 gen(5);
    std::uniform_real_distribution<double> dist(-0.01, 0.01);
    for (int r = 0; r < n; ++r) {
      hessian[r * n + r] = 1.0;
      for (int c = r + 1; c < n; ++c) {
        hessian[r * n + c] = hessian[c * n + r] = dist(gen);
      }
      chi[r] = r % 3 == 0 ? 1.0 : 0.0;
      rhs[r] = dist(gen);
      rhs[n + r] = chi[r] * dist(gen);
    }
  }
  std::vector<double> dense() const {
    std::vector<double> m(4 * n * n, 0.0);
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) {
        m[r * 2 * n + c] = hessian[r * n + c];
      }
      m[r * 2 * n + n + r] = chi[r];
      m[(n + r) * 2 * n + r] = chi[r];
    }
    return m;
  }
  std::vector<double> hessian;
  std::vector<double> chi;
  std::vector<double> rhs;
  std::vector<double> z;
};

// A fixed number of CG iterations (the tolerance 0 is never met), reported
// per iteration.
constexpr int cgIterations = 50;

// Runs cgIterations CG iterations on the Newton system through `op`.
void runCgIterations(benchmark::State& state, const LinearOperator& op, NewtonSystem& sys) {
  CGMethod cg(cgIterations, 0.0);
  SilentStdout silent;
  for (auto _ : state) {
    cg.solve(op, sys.rhs.data(), sys.z.data());
    benchmark::DoNotOptimize(sys.z.data());
  }
  state.counters["per_cg_iteration"] = benchmark::Counter(
      cgIterations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_NewtonCgIteration(benchmark::State& state) {
  NewtonSystem sys;
  const NewtonOperator op(NewtonSystem::n, sys.hessian.data(), sys.chi.data());
  runCgIterations(state, op, sys);
}
BENCHMARK(BM_NewtonCgIteration)->Unit(benchmark::kMicrosecond);

void BM_NewtonCgIterationDenseMatrix(benchmark::State& state) {
  NewtonSystem sys;
  const std::vector<double> m = sys.dense();
  const DenseMatrixOperator op(m.data(), 2 * NewtonSystem::n);
  runCgIterations(state, op, sys);
}
BENCHMARK(BM_NewtonCgIterationDenseMatrix)->Unit(benchmark::kMicrosecond);

// One addition per entry of H into eight independent sums running along the
// stored entries: the least work that reads every entry once.
void BM_HessianPlainPass(benchmark::State& state) {
  NewtonSystem sys;
  const int entries = NewtonSystem::n * NewtonSystem::n;
  const double* h = sys.hessian.data();
  for (auto _ : state) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0;
    int i = 0;
    for (; i + 8 <= entries; i += 8) {
      s0 += h[i];
      s1 += h[i + 1];
      s2 += h[i + 2];
      s3 += h[i + 3];
      s4 += h[i + 4];
      s5 += h[i + 5];
      s6 += h[i + 6];
      s7 += h[i + 7];
    }
    for (; i < entries; ++i) {
      s0 += h[i];
    }
    double total = ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7));
    benchmark::DoNotOptimize(total);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_HessianPlainPass)->Unit(benchmark::kMicrosecond);

// One calc with the default parameter set (iteration limit 4000, tolerance
// 1e-5, CG limit 1000 and tolerance 1e-12, no line search); the counts come
// from the optimizer's summary.
void BM_BfgsCalc(benchmark::State& state) {
  Example1 ex;
  BFGS bfgs(ex.problem, ex.cg, ex.config);
  const int n = ex.problem.size();
  const int dim = ex.model.getStateDimension();
  std::vector<double> u(n), x(dim), stateCost(1), controlCost(1), adjoint(dim), desired(dim);
  OptimizerSummary summary;
  SilentStdout silent;
  for (auto _ : state) {
    std::fill(u.begin(), u.end(), 0.0);
    x = ex.x0;
    summary = bfgs.calc(x.data(), u.data(), stateCost.data(), controlCost.data(), 0.0, 1, 0,
                        adjoint.data(), desired.data());
  }
  state.counters["bfgs_iterations"] = summary.iterations;
  state.counters["gradient_evaluations"] = static_cast<double>(summary.gradientEvaluations);
  state.counters["cg_iterations"] = static_cast<double>(summary.cgIterations);
  state.counters["stage_cost"] = stateCost[0] + controlCost[0];
}
BENCHMARK(BM_BfgsCalc)->Unit(benchmark::kMillisecond);

// One L-BFGS-B calc with the default settings (memory 20, tolerance 1e-5),
// with the adjoint gradient (argument 0) or the exact one (1).
void BM_LbfgsbCalc(benchmark::State& state) {
  Example1 ex;
  HorizonProblem::Settings settings = HorizonProblem::settings(ex.config);
  settings.exactGradient = state.range(0) != 0;
  HorizonProblem problem(ex.model, ex.euler, settings);
  LBFGSB lbfgsb(problem, ex.config);
  const int n = problem.size();
  const int dim = ex.model.getStateDimension();
  std::vector<double> u(n), x(dim), stateCost(1), controlCost(1), adjoint(dim), desired(dim);
  OptimizerSummary summary;
  for (auto _ : state) {
    std::fill(u.begin(), u.end(), 0.0);
    x = ex.x0;
    summary = lbfgsb.calc(x.data(), u.data(), stateCost.data(), controlCost.data(), 0.0, 1, 0,
                          adjoint.data(), desired.data());
  }
  state.counters["iterations"] = summary.iterations;
  state.counters["gradient_evaluations"] = static_cast<double>(summary.gradientEvaluations);
  state.counters["stage_cost"] = summary.finalCost;
}
BENCHMARK(BM_LbfgsbCalc)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
