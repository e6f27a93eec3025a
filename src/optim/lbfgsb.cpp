/*
 * Minimizes a horizon problem's cost within box bounds by handing scaled controls v to an external
 * routine and answering its requests. solve starts the routine, then loops: a request for values
 * goes through evaluate to the problem, and a new iterate is stored as the accepted point and
 * tested for stopping. The routine keeps its progress in the work and state arrays, which must
 * stay untouched between its calls. After the loop, u is rebuilt from the accepted point, not from
 * the last trial.
 */
#include "optim/lbfgsb.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

#include "common/allocation.h"
#include "optim/controlspace.h"
#include "optim/horizonproblem.h"

// The reverse-communication driver of L-BFGS-B 3.0 (Fortran 77; the two
// character arguments carry hidden lengths at the end).
extern "C" void setulb_(const int* n, const int* m, double* x, const double* l, const double* u,
                        const int* nbd, double* f, double* g, const double* factr,
                        const double* pgtol, double* wa, int* iwa, char* task, const int* iprint,
                        char* csave, int* lsave, int* isave, double* dsave, std::size_t taskLength,
                        std::size_t csaveLength);

namespace {

// A trial cost this far above the current one counts as a blow-up.
constexpr double kExplodingFactor = 1e8;

// The text is padded with blanks and has no terminating zero, so the comparison must stop at the
// prefix's length.
bool startsWith(const std::array<char, 60>& text, const char* prefix) {
  return std::strncmp(text.data(), prefix, std::strlen(prefix)) == 0;
}

void setText(std::array<char, 60>& text, const char* value) {
  text.fill(' ');
  std::memcpy(text.data(), value, std::strlen(value));
}

}  // namespace

LBFGSB::LBFGSB(HorizonProblem& problem, const Settings& settings, ProgressSink& progress)
    : HorizonOptimizer(problem, settings.optimizerTol, settings.maxSteps),
      memory(settings.memory),
      relTol(settings.relTol),
      progress(progress) {
  const int n = space.size();
  const int m = space.controlDim();
  sqrtWeights = allocateArray<double>(n);
  gradientScale = allocateArray<double>(n);
  lower = allocateArray<double>(n);
  upper = allocateArray<double>(n);
  std::vector<double> derivative = allocateArray<double>(n);
  space.innerProductWeights(sqrtWeights);
  space.derivativeWeights(derivative);
  // Each weight is replaced by its root before the other three values use it, and must be positive
  // because it divides. With W = 4, V = 2 and a lower bound of -3, the root is 2, the gradient
  // scale 1 and the scaled bound -6. Bounds repeat per interval: for m = 2, entry 5 takes those of
  // component 1.
  for (int e = 0; e < n; ++e) {
    sqrtWeights[e] = std::sqrt(sqrtWeights[e]);
    gradientScale[e] = derivative[e] / sqrtWeights[e];
    lower[e] = sqrtWeights[e] * space.lowerBound(e % m);
    upper[e] = sqrtWeights[e] * space.upperBound(e % m);
  }
  variables = allocateArray<double>(n);
  gradient = allocateArray<double>(n);
  problemGradient = allocateArray<double>(n);
  acceptedPoint = allocateArray<double>(n);
  acceptedGradient = allocateArray<double>(n);
  // Both bounds on every variable.
  boundKinds = allocateArray<int>(n, 2);
  // The sizes are those the routine demands; the 64-bit factor keeps the products from overflowing
  // int. For n = 1000 and memory = 20, work has 40000 + 5000 + 4400 + 160 = 49560 entries.
  const long long mm = memory;
  work = allocateArray<double>(2 * mm * n + 5LL * n + 11 * mm * mm + 8 * mm);
  integerWork = allocateArray<int>(3LL * n);
}

void LBFGSB::toControls(const double* v, double* u) const {
  const int m = space.controlDim();
  for (int e = 0; e < space.size(); ++e) {
    // v stays in its box; the division may move u past a bound by a bit.
    u[e] = space.project(v[e] / sqrtWeights[e], e % m);
  }
}

// Overwrites u and the problem's stored evaluation, so during a line search both follow the trial
// point rather than the accepted one.
double LBFGSB::evaluate(const double* v, double* u, double* gv) {
  toControls(v, u);
  problem.gradient(u, problemGradient.data());
  for (int e = 0; e < space.size(); ++e) {
    gv[e] = gradientScale[e] * problemGradient[e];
  }
  return problem.cost(u);
}

double LBFGSB::projectedGradientNorm(const double* v, const double* gv) const {
  double sum = 0.0;
  for (int e = 0; e < space.size(); ++e) {
    // At a bound, a gradient pushing outward counts as zero: v = upper = 1 with gv = -3 gives
    // clamp(4) - 1 = 0. Inside, the step is cut at the bound: v = 0.5, lower = 0 and gv = 2 give
    // -0.5.
    const double step = std::clamp(v[e] - gv[e], lower[e], upper[e]) - v[e];
    sum += step * step;
  }
  return std::sqrt(sum);
}

void LBFGSB::callRoutine(double* v, double& f, double* gv) {
  const int n = space.size();
  // Zero tolerances leave the stopping decision to solve, except where the routine sees a zero
  // projected gradient or no decrease at all; a negative iprint keeps it silent.
  const double factr = 0.0;
  const double pgtol = 0.0;
  const int iprint = -1;
  setulb_(&n, &memory, v, lower.data(), upper.data(), boundKinds.data(), &f, gv, &factr, &pgtol,
          work.data(), integerWork.data(), task.data(), &iprint, characterState.data(),
          logicalState.data(), integerState.data(), realState.data(), task.size(),
          characterState.size());
}

void LBFGSB::solve(double* u, OptimizerSummary& summary) {
  const int n = space.size();
  double* v = variables.data();
  double* gv = gradient.data();
  for (int e = 0; e < n; ++e) {
    v[e] = sqrtWeights[e] * u[e];
  }
  // Without iterations the point is still evaluated, so that the residual is reported; the outcome
  // is left as the caller set it.
  if (maxSteps <= 0) {
    evaluate(v, u, gv);
    summary.finalResidual = projectedGradientNorm(v, gv);
    return;
  }

  double f = 0.0;
  double fAccepted = 0.0;
  bool haveAccepted = false;
  // The problem's trajectories belong to the accepted point.
  bool evaluatedAtAccepted = false;
  bool lastTrialRejected = false;
  setText(task, "START");
  callRoutine(v, f, gv);
  for (;;) {
    if (startsWith(task, "FG")) {
      f = evaluate(v, u, gv);
      lastTrialRejected = false;
      evaluatedAtAccepted = false;
      if (!haveAccepted) {
        // The initial guess, projected onto the box by the routine.
        haveAccepted = true;
        evaluatedAtAccepted = true;
        std::copy(v, v + n, acceptedPoint.begin());
        std::copy(gv, gv + n, acceptedGradient.begin());
        fAccepted = f;
        summary.finalResidual = projectedGradientNorm(v, gv);
        // There is no earlier point to fall back on here, so the solve ends instead of shortening
        // a step.
        if (!std::isfinite(f) || !allFinite(gv)) {
          summary.outcome = OptimizerOutcome::NonFinite;
          return;
        }
        if (summary.finalResidual < optimizerTol) {
          summary.outcome = OptimizerOutcome::Converged;
          return;
        }
      } else if (!std::isfinite(f) || !allFinite(gv) ||
                 f > fAccepted + kExplodingFactor * (1.0 + std::fabs(fAccepted))) {
        double predicted = 0.0;
        for (int e = 0; e < n; ++e) {
          predicted += acceptedGradient[e] * (v[e] - acceptedPoint[e]);
        }
        // The absolute value keeps the reported cost from falling below the accepted one: with
        // fAccepted = 10 and predicted = -0.5 the routine is told 10.5.
        f = fAccepted + std::fabs(predicted);
        std::copy(acceptedGradient.begin(), acceptedGradient.end(), gv);
        lastTrialRejected = true;
      }
    } else if (startsWith(task, "NEW_X")) {
      ++summary.iterations;
      std::copy(v, v + n, acceptedPoint.begin());
      std::copy(gv, gv + n, acceptedGradient.begin());
      // If the accepted values were substitutes for a rejected trial, the problem is evaluated
      // again after the loop.
      evaluatedAtAccepted = !lastTrialRejected;
      const double previous = fAccepted;
      fAccepted = f;
      summary.finalResidual = projectedGradientNorm(v, gv);
      progress.optimizerIteration(OptimizerMethod::Lbfgsb, summary.iterations - 1,
                                  summary.finalResidual);
      // With relTol = 1e-10 and a previous cost of 2, a decrease of 2e-10 or less stops the solve.
      // This test precedes the iteration limit, so a last permitted iteration that passes it
      // counts as converged.
      if (summary.finalResidual < optimizerTol || previous - f <= relTol * std::fabs(previous)) {
        summary.outcome = OptimizerOutcome::Converged;
        break;
      }
      if (summary.iterations >= maxSteps) {
        summary.outcome = OptimizerOutcome::IterationLimit;
        break;
      }
    } else if (startsWith(task, "CONV")) {
      summary.outcome = OptimizerOutcome::Converged;
      break;
    } else if (startsWith(task, "ABNO") || startsWith(task, "WARN")) {
      summary.outcome = OptimizerOutcome::LineSearchExhausted;
      break;
    } else {
      throw std::invalid_argument("L-BFGS-B: " +
                                  std::string(task.data(), task.size()).substr(0, 60));
    }
    callRoutine(v, f, gv);
  }

  // The final iterate is the accepted one; the problem's last evaluation must
  // belong to it.
  if (evaluatedAtAccepted) {
    toControls(acceptedPoint.data(), u);
  } else {
    evaluate(acceptedPoint.data(), u, gv);
  }
}
