/*
 * Turns a parameter set into a list of message lines, which is empty when no check objects.
 * problems() asks ProcessCheck first, then holds the memory estimate against the available memory,
 * and last compares dt with explicitStepLimit(). For that limit a process, a grid and one of two
 * schemes are built from the set and dropped again once the number is known. The functions here
 * keep no state between calls; what they share is the configuration they are given.
 */
#include "app/runcheck.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include "app/componentsettings.h"
#include "app/memoryestimate.h"
#include "app/modelassembly.h"
#include "app/processcheck.h"
#include "config/fpmpcconfig.h"
#include "model/changcooperscheme.h"
#include "model/process.h"
#include "model/uniformgrid.h"
#include "model/upwindscheme.h"

namespace {

// A number of bytes in GiB with three significant digits.
std::string gibibytes(double bytes) {
  std::ostringstream os;
  // The precision counts significant digits, not decimals, and trailing zeros are dropped:
  // 1610612736 bytes become "1.5 GiB".
  os.precision(3);
  os << bytes / (1024.0 * 1024.0 * 1024.0) << " GiB";
  return os.str();
}

// The stream's default format keeps messages short: 0.01 stays "0.01", where std::to_string would
// give "0.010000".
std::string shown(double value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

std::vector<std::string> memoryProblems(const FPMPCConfig& config) {
  const double needed = MemoryEstimate::bytes(config);
  const MemoryEstimate::Limit available = MemoryEstimate::limit();
  // An available amount of 0 or less counts as no limit, so nothing is reported. A need that
  // equals the limit still passes.
  if (available.bytes <= 0 || needed <= available.bytes) {
    return {};
  }
  const std::string points =
      config.getDimension() == 2 ? " by stateDimY = " + std::to_string(config.getStateDimY()) : "";
  // The message names the sizes behind the estimate and adds some of them only where the set uses
  // them: stateDimY in two dimensions, particles when particleMode is not 0, and the optimizer's
  // own storage for optMethod 2 or 3.
  return {"fpmpc: stateDim = " + std::to_string(config.getStateDim()) + points +
          ", controlDim = " + std::to_string(config.getControlDim()) +
          ", horizon = " + std::to_string(config.getHorizon()) +
          ", mpcStepsize / dt = " + shown(config.getMpcStepsize() / config.getDt()) +
          (config.getParticleMode() != 0 ? ", particles = " + std::to_string(config.getParticles())
                                         : std::string()) +
          ": the run needs about " + gibibytes(needed) + " of memory (trajectories" +
          (config.getOptMethod() == 2   ? ", the BFGS matrix"
           : config.getOptMethod() == 3 ? ", the L-BFGS-B workspace"
                                        : "") +
          (config.getParticleMode() != 0 ? ", the sample paths" : "") + "), more than the " +
          gibibytes(available.bytes) + " " + available.what};
}

// The instants at which the Chang-Cooper scheme's bound is taken: the
// sampling instants of the run for coefficients that change with time, 0
// otherwise.
std::vector<double> limitInstants(const Process& process, const FPMPCConfig& config) {
  return process.coefficientsDependOnTime() ? ProcessCheck::instants(config)
                                            : std::vector<double>{0.0};
}

// The Chang-Cooper scheme's bound holds for every constant control within
// the bounds; the upwind scheme's estimate is for the one nearest to zero.
std::vector<std::string> stabilityProblems(const FPMPCConfig& config) {
  // The other values of odeMethod are not held to a step limit, and they return before a process
  // or scheme is built.
  if (config.getOdeMethod() != 1) {
    return {};
  }
  const double limit = RunCheck::explicitStepLimit(config);
  // A dt equal to the limit is accepted.
  if (config.getDt() <= limit) {
    return {};
  }
  // With a limit of 0 no positive dt would pass, so the message says so and the advice leaves out
  // the smaller dt.
  const bool someStep = limit > 0;
  const std::string choice = std::string("; choose ") + (someStep ? "a smaller dt or " : "") +
                             "implicit Euler (odeMethod = 2)";
  if (config.getScheme() == 2) {
    // The process is built once more just to learn whether its coefficients change with time,
    // which decides whether the message speaks of sampling instants.
    const bool overTime = ModelAssembly::process(config)->coefficientsDependOnTime();
    // The last instant named is (mpcSteps + horizon) * mpcStepsize: 10 steps, a horizon of 5 and a
    // step size of 0.5 give 7.5.
    return {"fpmpc: dt = " + shown(config.getDt()) +
            ": explicit Euler (odeMethod 1) keeps the density of the Chang-Cooper scheme "
            "(scheme 2) non-negative " +
            (someStep ? "only up to dt = " + shown(limit) : std::string("for no dt")) +
            " (1 / max |A_ii| for stateDim " + std::to_string(config.getStateDim()) +
            (overTime ? ", " : " and ") + "every constant control in [" +
            shown(config.getControlLb()) + ", " + shown(config.getControlUb()) + "]" +
            (overTime
                 ? " and every sampling instant from 0 to " +
                       shown((config.getMpcSteps() + config.getHorizon()) * config.getMpcStepsize())
                 : std::string()) +
            ")" + choice};
  }
  // This limit was taken for a single control, so the message names that value where the one above
  // names the whole interval.
  return {"fpmpc: dt = " + shown(config.getDt()) + ": explicit Euler (odeMethod 1) is " +
          (someStep ? "stable on this grid only up to dt = " + shown(limit)
                    : std::string("unstable on this grid for every dt")) +
          " (estimate for stateDim " + std::to_string(config.getStateDim()) +
          " and the constant control " + shown(RunCheck::uncontrolledValue(config)) + ")" + choice};
}

}  // namespace

std::vector<std::string> RunCheck::problems(const FPMPCConfig& config) {
  std::vector<std::string> found = ProcessCheck::problems(config);
  if (!found.empty()) {
    return found;
  }
  found = memoryProblems(config);
  // A set refused for its memory never gets as far as building the scheme for the stability check.
  if (found.empty()) {
    found = stabilityProblems(config);
  }
  return found;
}

double RunCheck::uncontrolledValue(const FPMPCConfig& config) {
  // Bounds of -1 and 1 give 0, 0.5 and 2 give 0.5, -3 and -1 give -1. std::clamp requires that the
  // lower bound is not above the upper one.
  return std::clamp(0.0, config.getControlLb(), config.getControlUb());
}

double RunCheck::explicitStepLimit(const FPMPCConfig& config) {
  // The process and the grid are declared before the schemes built on them, and so are destroyed
  // after them.
  const std::shared_ptr<const Process> process = ModelAssembly::process(config);
  const UniformGrid grid(ComponentSettings::grid(config));
  if (config.getScheme() == 2) {
    // The bound takes the process's tables of each instant itself; the
    // scheme need not keep those of more than one time.
    ChangCooperScheme::Settings settings = ComponentSettings::changCooperScheme(config);
    settings.coefficientTimesKept = 1;
    const ChangCooperScheme scheme(*process, grid, settings);
    // Starting from infinity lets the first instant set the limit. The smallest value wins because
    // one dt has to serve at every instant: 0.02, 0.005 and 0.01 give 0.005.
    double limit = std::numeric_limits<double>::infinity();
    for (const double t : limitInstants(*process, config)) {
      limit = std::min(limit,
                       scheme.explicitStepLimit(t, config.getControlLb(), config.getControlUb()));
    }
    return limit;
  }
  // Every scheme number other than 2 is handled as the upwind scheme.
  UpwindScheme scheme(*process, grid, ComponentSettings::upwindScheme(config));
  const std::vector<double> control(static_cast<std::size_t>(config.getControlDim()),
                                    uncontrolledValue(config));
  // explicitStepLimit() takes no arguments here, so the time and the control have to reach the
  // scheme through refresh() first.
  scheme.refresh(0.0, control.data());
  return scheme.explicitStepLimit();
}
