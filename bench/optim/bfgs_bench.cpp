// The costs of the BFGS method on example 1's first horizon problem (399
// grid points, distributed control, one interval of 625 explicit Euler
// steps): one gradient evaluation (adjoint and exact), one conjugate
// gradient iteration on the Newton system of order 798 (through
// NewtonOperator, and through the dense 798 x 798 matrix for comparison),
// the product and the update of H alone on each vector path, and one
// complete BFGS calc and one complete L-BFGS-B calc (with the adjoint and
// with the exact gradient) from the initial density and u = 0.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <streambuf>
#include <vector>

#include "app/componentsettings.h"
#include "app/modelassembly.h"
#include "common/vectorpath.h"
#include "config/fpmpcconfig.h"
#include "config/parametertable.h"
#include "les/cgmethod.h"
#include "les/densematrixoperator.h"
#include "model/fokkerplanck1d.h"
#include "ode/expleuler.h"
#include "optim/bfgs.h"
#include "optim/horizonproblem.h"
#include "optim/lbfgsb.h"
#include "optim/newtonoperator.h"
#include "optim/symmetricmatrix.h"
#include "support/benchsupport.h"

namespace {

using fpmpcbench::forEachPath;
using fpmpcbench::pathArgument;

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
      : config(ParameterTable::exampleSet(1)),
        modelOwned(ModelAssembly::model(config)),
        model(*modelOwned),
        euler(&model, ComponentSettings::explEuler(config)),
        cg(ComponentSettings::iterativeSolver(config)),
        problem(model, euler, ComponentSettings::horizonProblem(config)) {
    x0.resize(model.getStateDimension());
    model.initialState(x0.data());
  }
  FPMPCConfig config;
  std::unique_ptr<FokkerPlanck1D> modelOwned;
  FokkerPlanck1D& model;
  ExplEuler euler;
  CGMethod cg;
  HorizonProblem problem;
  std::vector<double> x0;
};

// With the adjoint gradient (argument 0) or the exact one (1).
void BM_GradientEvaluation(benchmark::State& state) {
  Example1 ex;
  HorizonProblem::Settings settings = ComponentSettings::horizonProblem(ex.config);
  settings.exactGradient = state.range(0) != 0;
  HorizonProblem problem(ex.model, ex.euler, settings);
  const int n = problem.size();
  std::vector<double> u(n, 0.0), g(n);
  problem.start(0.0, ex.x0.data());
  // Two controls in turn, so that no evaluation finds the last gradient kept.
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    u[0] = flip ? 1e-9 : 0.0;
    problem.gradient(u.data(), g.data());
    benchmark::DoNotOptimize(g.data());
  }
}
BENCHMARK(BM_GradientEvaluation)->ArgName("exact")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A Newton system of the size of example 1: H a symmetric n x n matrix,
// every third entry active.
struct NewtonSystem {
  static constexpr int n = 399;
  explicit NewtonSystem(VectorPath path = defaultVectorPath())
      : hessian(n, path), chi(n), rhs(2 * n), z(2 * n) {
    std::mt19937_64 gen(5);
    std::uniform_real_distribution<double> dist(-0.01, 0.01);
    for (int r = 0; r < n; ++r) {
      hessian.set(r, r, 1.0);
      for (int c = r + 1; c < n; ++c) {
        hessian.set(r, c, dist(gen));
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
        m[r * 2 * n + c] = hessian(r, c);
      }
      m[r * 2 * n + n + r] = chi[r];
      m[(n + r) * 2 * n + r] = chi[r];
    }
    return m;
  }
  SymmetricMatrix hessian;
  std::vector<double> chi;
  std::vector<double> rhs;
  std::vector<double> z;
};

// A fixed number of CG iterations (the tolerance 0 is never met), reported
// per iteration.
constexpr int cgIterations = 50;

// Runs cgIterations CG iterations on the Newton system through `op`.
void runCgIterations(benchmark::State& state, const LinearOperator& op, NewtonSystem& sys) {
  CGMethod cg({cgIterations, 0.0});
  SilentStdout silent;
  for (auto _ : state) {
    cg.solve(op, sys.rhs.data(), sys.z.data());
    benchmark::DoNotOptimize(sys.z.data());
  }
  state.counters["per_cg_iteration"] = benchmark::Counter(
      cgIterations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_NewtonCgIteration(benchmark::State& state) {
  NewtonSystem sys(pathArgument(state));
  const NewtonOperator op(sys.hessian, sys.chi.data());
  runCgIterations(state, op, sys);
}
BENCHMARK(BM_NewtonCgIteration)->Apply(forEachPath)->Unit(benchmark::kMicrosecond);

void BM_NewtonCgIterationDenseMatrix(benchmark::State& state) {
  NewtonSystem sys;
  const std::vector<double> m = sys.dense();
  const DenseMatrixOperator op(m.data(), 2 * NewtonSystem::n);
  runCgIterations(state, op, sys);
}
BENCHMARK(BM_NewtonCgIterationDenseMatrix)->Unit(benchmark::kMicrosecond);

// H v alone, and the BFGS update of H.
void BM_HessianProduct(benchmark::State& state) {
  NewtonSystem sys(pathArgument(state));
  std::vector<double> q(NewtonSystem::n);
  const std::span<const double> v(sys.rhs.data(), NewtonSystem::n);
  for (auto _ : state) {
    sys.hessian.product(v, q);
    benchmark::DoNotOptimize(q.data());
  }
}
BENCHMARK(BM_HessianProduct)->Apply(forEachPath)->Unit(benchmark::kMicrosecond);

void BM_HessianUpdate(benchmark::State& state) {
  NewtonSystem sys(pathArgument(state));
  const std::vector<double> y(sys.rhs.begin(), sys.rhs.begin() + NewtonSystem::n);
  const std::vector<double> hs(sys.rhs.rbegin(), sys.rhs.rbegin() + NewtonSystem::n);
  for (auto _ : state) {
    // Large divisors keep the entries from growing over the repetitions.
    sys.hessian.bfgsUpdate(y, 1e300, hs, -1e300);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_HessianUpdate)->Apply(forEachPath)->Unit(benchmark::kMicrosecond);

// One calc with the default parameter set (iteration limit 4000, tolerance
// 1e-5, CG limit 1000 and tolerance 1e-12, no line search); the counts come
// from the optimizer's summary.
void BM_BfgsCalc(benchmark::State& state) {
  Example1 ex;
  BFGS bfgs(ex.problem, ex.cg, ComponentSettings::bfgs(ex.config));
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
  HorizonProblem::Settings settings = ComponentSettings::horizonProblem(ex.config);
  settings.exactGradient = state.range(0) != 0;
  HorizonProblem problem(ex.model, ex.euler, settings);
  LBFGSB lbfgsb(problem, ComponentSettings::lbfgsb(ex.config));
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
