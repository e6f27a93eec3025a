/*
 * Accumulates the totals of a closed-loop run and prints them. start has to come first, since it
 * wipes every total and sets the clocks that add measures against. Each add then folds in one
 * finished step, while print and totals only read the sums, so they also work after an early stop.
 */
#include "mpc/runsummary.h"

#include <string>
#include <utility>

#include "mpc/steprecord.h"

namespace {

void printOptimizer(std::ostream& os, const char* title, const RunSummary::OptimizerTotals& t) {
  os << title << ": " << t.iterations << " iterations, " << t.gradientEvaluations
     << " gradient evaluations, " << t.cgIterations << " CG iterations";
  const char* separator = "; ";
  for (std::size_t k = 0; k < t.outcomes.size(); ++k) {
    // Outcomes that did not occur are skipped: counts of 9 and 1 in 10 calls give two entries, the
    // first after a semicolon, the second after a comma.
    if (t.outcomes[k] > 0) {
      os << separator << t.outcomes[k] << " of " << t.calls << ' '
         << outcomeWords(static_cast<OptimizerOutcome>(k));
      separator = ", ";
    }
  }
  os << '\n';
}

}  // namespace

void RunSummary::OptimizerTotals::add(const OptimizerSummary& summary) {
  ++calls;
  iterations += summary.iterations;
  gradientEvaluations += summary.gradientEvaluations;
  cgIterations += summary.cgIterations;
  // The outcome's value is the index, so NonFinite has to stay the largest enumerator, as it sizes
  // the array.
  ++outcomes[static_cast<std::size_t>(summary.outcome)];
}

// The reset also drops the notes, so addNote must come after this call.
void RunSummary::start(int planned, std::string advice) {
  *this = RunSummary();
  plannedSteps = planned;
  positivityAdvice = std::move(advice);
  wallStart = std::chrono::steady_clock::now();
  processorStart = std::clock();
}

void RunSummary::add(const StepRecord& record) {
  ++steps;
  if (record.preOptimized) {
    pre.add(record.pre);
  }
  main.add(record.main);
  stateCostSum += record.stateCost;
  controlCostSum += record.controlCost;
  negativeValues += record.negativeValues;
  // The first step always sets the minimum, as the initial 0.0 would hide densities that all stay
  // positive; on a tie the earlier step is kept.
  if (steps == 1 || record.minDensity < lowestDensity) {
    lowestDensity = record.minDensity;
    lowestDensityStep = record.step;
  }
  wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  processorSeconds = static_cast<double>(std::clock() - processorStart) / CLOCKS_PER_SEC;
}

void RunSummary::print(std::ostream& os, const std::string& folder) const {
  os << "Summary: " << steps << " of " << plannedSteps << " steps, total cost "
     << stateCostSum + controlCostSum << " (state " << stateCostSum << ", control "
     << controlCostSum << ")\n";
  if (negativeValues > 0) {
    os << "Warning: the density went negative: " << negativeValues
       << (negativeValues == 1 ? " value" : " values") << " below 0 in the states of the " << steps
       << (steps == 1 ? " step" : " steps") << ", the lowest " << lowestDensity << " (step "
       << lowestDensityStep << "); " << positivityAdvice << '\n';
  }
  if (pre.calls > 0) {
    printOptimizer(os, "Pre-optimizer", pre);
  }
  printOptimizer(os, "Optimizer", main);
  os << "Time of the closed loop: " << wallSeconds << " s wall, " << processorSeconds
     << " s processor\n";
  for (const std::string& note : notes) {
    os << note << '\n';
  }
  if (!folder.empty()) {
    os << "Files: " << folder << '\n';
  }
  os.flush();
}

RunSummary::Totals RunSummary::totals(double mpcStepsize) const {
  const double stageCostSum = stateCostSum + controlCostSum;
  // Both sums are >= 0: a zero total has no control cost in it.
  const double controlShare = stageCostSum > 0 ? controlCostSum / stageCostSum : 0.0;
  // The order must match the members of Totals: sums of 3 and 1 with a stepsize of 0.5 give 4, 3,
  // 1, 0.25, 2 and 1.5.
  return {stageCostSum,
          stateCostSum,
          controlCostSum,
          controlShare,
          stageCostSum * mpcStepsize,
          stateCostSum * mpcStepsize};
}
