#include "mpc/mpc.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iostream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>

#include "common/allocation.h"
#include "common/fpmpcconfig.h"
#include "common/outputfile.h"
#include "common/runerror.h"
#include "model/model.h"
#include "mpc/plant.h"
#include "mpc/runstatsfile.h"
#include "mpc/steprecord.h"
#include "optim/optimizer.h"

namespace {

// One line of a state file: the zero boundary value, the n interior values,
// the zero boundary value, separated by single tabs.
void writeStateLine(std::ostream& os, const double* x, int n) {
  os << 0.0;
  for (int i = 0; i < n; ++i) {
    os << '\t' << x[i];
  }
  os << '\t' << 0.0 << std::endl;
}

void writeControlLine(std::ostream& os, const double* u, int m) {
  for (int i = 0; i < m; ++i) {
    if (i > 0) {
      os << '\t';
    }
    os << u[i];
  }
  os << std::endl;
}

// A density whose absolute mass h sum |x_i| grows beyond this many times its
// initial value has left what the equation allows: the equation moves mass
// and loses it at the ends, and the discretisation's undershoots are small.
constexpr double kMassGrowthLimit = 10.0;

double absoluteSum(std::span<const double> v) {
  double sum = 0.0;
  for (const double value : v) {
    sum += std::fabs(value);
  }
  return sum;
}

bool allFinite(std::span<const double> v) {
  return std::all_of(v.begin(), v.end(), [](double value) { return std::isfinite(value); });
}

// What makes the results of a step unusable, or nothing when they are fine.
struct StepResults {
  std::span<const double> state, adjoint, desired, control;
  double stateCost, controlCost;
};

std::optional<std::string> stepProblem(const StepResults& r, double initialMass) {
  if (!allFinite(r.state)) {
    return "the density is no longer finite";
  }
  const double mass = absoluteSum(r.state);
  if (initialMass > 0 && mass > kMassGrowthLimit * initialMass) {
    std::ostringstream os;
    os << "the density's absolute mass has grown to " << mass / initialMass
       << " times its initial value";
    return os.str();
  }
  if (!std::isfinite(r.stateCost) || !std::isfinite(r.controlCost)) {
    return "the costs are no longer finite";
  }
  if (!allFinite(r.control)) {
    return "the control is no longer finite";
  }
  if (!allFinite(r.adjoint) || !allFinite(r.desired)) {
    return "the adjoint or the desired density is no longer finite";
  }
  return std::nullopt;
}

// Stops the run, with one line naming the step, its time and the problem,
// when the results of step j (from time t) are unusable; they are not
// written.
void checkStep(int j, double t, double mpcStepsize, const StepResults& results,
               double initialMass) {
  if (const std::optional<std::string> problem = stepProblem(results, initialMass)) {
    std::ostringstream os;
    os << "fpmpc: closed-loop step " << j + 1 << " (t = " << t << " to " << t + mpcStepsize
       << "): " << *problem << "; the run stops after " << j
       << " finished steps (try a smaller dt or implicit Euler, odeMethod = 2)";
    throw RunError(os.str());
  }
}

}  // namespace

MPC::MPC(Optimizer* optimizer, Optimizer* preOptimizer, FPMPCConfig* config)
    : horizon(config->getHorizon()),
      mpcSteps(config->getMpcSteps()),
      mpcStepsize(config->getMpcStepsize()),
      mpcStepsToImplement(config->getMpcStepsToImplement()),
      stateDim(config->getStateDim()),
      controlDim(config->getControlDim()),
      optimizer(optimizer),
      preOptimizer(preOptimizer),
      _trackStateOverTime(config->getTrackStateOverTime()),
      _trackControlOverTime(config->getTrackControlOverTime()),
      uInitFromFile(config->getUInitFromFile()),
      preOptimize(config->getPreOptimize()),
      gridSpacing(config->getLengthX() / static_cast<double>(config->getStateDim() + 1)),
      outputFolder(config->getOutputFolder()) {}

MPC::MPC(Optimizer* optimizer, Optimizer* preOptimizer, int horizon, double mpcSteps,
         double mpcStepsize, int mpcStepsToImplement, int stateDim, int controlDim,
         bool trackStateOverTime, bool trackControlOverTime, bool uInitFromFile, bool preOptimize,
         double lengthX)
    : horizon(horizon),
      mpcSteps(static_cast<int>(mpcSteps)),
      mpcStepsize(mpcStepsize),
      mpcStepsToImplement(mpcStepsToImplement),
      stateDim(stateDim),
      controlDim(controlDim),
      optimizer(optimizer),
      preOptimizer(preOptimizer),
      _trackStateOverTime(trackStateOverTime),
      _trackControlOverTime(trackControlOverTime),
      uInitFromFile(uInitFromFile),
      preOptimize(preOptimize),
      gridSpacing(lengthX / static_cast<double>(stateDim + 1)) {}

void MPC::checkSettings() const {
  // The loop applies one sampling interval per step: it writes one line per
  // step, advances the time by one interval and shifts u by one block, and
  // its cost arrays have room for one entry per step.
  if (mpcStepsToImplement != 1) {
    throw RunError("fpmpc: mpcStepsToImplement = " + std::to_string(mpcStepsToImplement) +
                   " is not supported; the closed loop implements exactly 1 sampling interval "
                   "per step");
  }
  if (uInitFromFile && (horizon > mpcSteps || static_cast<long long>(controlHistory.size()) !=
                                                  static_cast<long long>(controlDim) * mpcSteps)) {
    throw RunError("fpmpc: uInitFromFile is set, but no control history of mpcSteps = " +
                   std::to_string(mpcSteps) +
                   " lines of controlDim = " + std::to_string(controlDim) +
                   " values covering the horizon = " + std::to_string(horizon) + " was given");
  }
}

void MPC::setControlHistory(std::vector<double> values) { controlHistory = std::move(values); }

void MPC::calc(double t0, double* x, double* u) {
  checkSettings();

  std::vector<double> stateCostHistory = allocateArray<double>(mpcSteps);
  std::vector<double> controlCostHistory = allocateArray<double>(mpcSteps);
  std::vector<double> adjointState = allocateArray<double>(stateDim);
  std::vector<double> desiredStates =
      allocateArray<double>(static_cast<long long>(stateDim) * mpcStepsToImplement);
  std::vector<double> preOptState = allocateArray<double>(stateDim);

  // The history was read completely, and its file closed, before the same
  // name is opened for this run's history.
  if (uInitFromFile) {
    for (const double value : controlHistory) {
      std::cout << value << std::endl;
    }
    std::cout << "done. " << std::endl;
  }

  OutputFile trajectoryFile(outputPath(trajectoryFileName));
  OutputFile controlFile(outputPath(controlFileName));
  OutputFile stageCostsFile(outputPath(stageCostsFileName));
  OutputFile stateCostsFile(outputPath(stateCostsFileName));
  OutputFile controlCostsFile(outputPath(controlCostsFileName));
  OutputFile adjTrajectoryFile(outputPath(adjTrajectoryFileName));
  OutputFile desiredTrajectoryFile(outputPath(desiredTrajectoryFileName));
  RunStatsFile statsFile(outputPath(RunStatsFile::fileName));
  // Opened with the others, so that a run that stops early leaves no totals
  // of an earlier run.
  OutputFile totalCostsFile(outputPath(totalCostsFileName));

  // On a plant: the model's states beside the plant's, and the pair of
  // states whose second one stateCosts prices.
  std::optional<OutputFile> predictedFile;
  std::vector<double> plantStates;
  if (plant != nullptr) {
    predictedFile.emplace(outputPath(predictedTrajectoryFileName));
    plantStates = allocateArray<double>(2LL * stateDim);
    writeStateLine(predictedFile->stream(), x, stateDim);
    plant->start(t0, {x, static_cast<std::size_t>(stateDim)});
  }
  writeStateLine(trajectoryFile.stream(), x, stateDim);
  const double initialMass = absoluteSum({x, static_cast<std::size_t>(stateDim)});
  appliedControls.clear();
  recordedStates.clear();
  if (keepHistory) {
    resizeArray(appliedControls, static_cast<long long>(mpcSteps) * controlDim);
    resizeArray(recordedStates, (mpcSteps + 1LL) * stateDim);
    std::copy_n(x, stateDim, recordedStates.begin());
  }

  const int sequenceLength = horizon * controlDim;
  if (uInitFromFile) {
    std::copy_n(controlHistory.begin(), sequenceLength, u);
  }

  summary.start(mpcSteps);
  double t = t0;
  for (int j = 0; j < mpcSteps; ++j) {
    const double c0 = static_cast<double>(std::clock());
    StepRecord record;
    record.step = j + 1;
    record.time = t;

    // The pre-optimizer improves u only; the state it advances is a copy.
    record.preOptimized = preOptimize && preOptimizer != nullptr;
    if (record.preOptimized) {
      std::copy_n(x, stateDim, preOptState.begin());
      record.pre = preOptimizer->calc(preOptState.data(), u, stateCostHistory.data(),
                                      controlCostHistory.data(), t, mpcStepsToImplement, j,
                                      adjointState.data(), desiredStates.data());
    }
    record.main =
        optimizer->calc(x, u, stateCostHistory.data(), controlCostHistory.data(), t,
                        mpcStepsToImplement, j, adjointState.data(), desiredStates.data());
    checkStep(j, t, mpcStepsize,
              {{x, static_cast<std::size_t>(stateDim)},
               adjointState,
               {desiredStates.data(), static_cast<std::size_t>(stateDim)},
               {u, static_cast<std::size_t>(controlDim)},
               stateCostHistory[j],
               controlCostHistory[j]},
              initialMass);
    if (plant != nullptr) {
      writeStateLine(predictedFile->stream(), x, stateDim);
      plant->apply(t, mpcStepsize, {u, static_cast<std::size_t>(controlDim)},
                   {x, static_cast<std::size_t>(stateDim)});
      std::copy_n(x, stateDim, plantStates.begin() + stateDim);
      stateCostHistory[j] = costModel->stateCosts(t, mpcStepsize, plantStates.data());
    }
    if (keepHistory) {
      std::copy_n(u, controlDim, appliedControls.begin() + static_cast<long long>(j) * controlDim);
      std::copy_n(x, stateDim, recordedStates.begin() + (j + 1LL) * stateDim);
    }

    writeStateLine(trajectoryFile.stream(), x, stateDim);
    writeStateLine(adjTrajectoryFile.stream(), adjointState.data(), stateDim);
    writeStateLine(desiredTrajectoryFile.stream(), desiredStates.data(), stateDim);
    writeControlLine(controlFile.stream(), u, controlDim);
    stateCostsFile.stream() << stateCostHistory[j] << std::endl;
    controlCostsFile.stream() << controlCostHistory[j] << std::endl;
    stageCostsFile.stream() << stateCostHistory[j] + controlCostHistory[j] << std::endl;

    // Warm start of the next step: every block moves one interval forward;
    // the last block keeps its values.
    for (int i = 1; i < horizon; ++i) {
      std::copy_n(u + i * controlDim, controlDim, u + (i - 1) * controlDim);
    }

    // clock() counts CLOCKS_PER_SEC ticks per second, 1000000 on POSIX.
    const double c1 = static_cast<double>(std::clock());
    record.processorSeconds = (c1 - c0) / 1000000;
    std::cout << "Step " << j + 1 << " - Time: " << record.processorSeconds << std::endl;

    record.stateCost = stateCostHistory[j];
    record.controlCost = controlCostHistory[j];
    record.measureState(std::span<const double>(x, static_cast<std::size_t>(stateDim)),
                        gridSpacing);
    statsFile.write(record);
    summary.add(record);

    t = t + mpcStepsize;
  }

  trajectoryFile.close();
  adjTrajectoryFile.close();
  desiredTrajectoryFile.close();
  controlFile.close();
  stageCostsFile.close();
  stateCostsFile.close();
  controlCostsFile.close();
  if (predictedFile) {
    predictedFile->close();
  }
  statsFile.close();

  const double stateCostSum = summary.getStateCostSum();
  const double controlCostSum = summary.getControlCostSum();
  const double stageCostSum = stateCostSum + controlCostSum;
  totalCostsFile.stream() << totalCostsHeader << std::endl;
  totalCostsFile.stream() << stageCostSum << '\t' << stateCostSum << '\t' << controlCostSum << '\t'
                          << controlCostSum / stageCostSum << '\t' << stageCostSum * mpcStepsize
                          << '\t' << stateCostSum * mpcStepsize << std::endl;
  totalCostsFile.close();
}
