/*
 * Holds the one table that describes the configuration's parameters and derives from it the name
 * lookup, the default sets, the validation and both reports. The other methods walk rows() in its
 * fixed order, so the header of the value list and the values below it stay in step. exampleSet()
 * fills a fresh configuration in two passes, plain defaults before derived ones. problems()
 * likewise works in two stages, each field's own range first and the rules between fields only
 * once the ranges hold. Rows are handed out as pointers into the static table, which stay valid
 * for the rest of the program.
 */
#include "config/parametertable.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/nearestname.h"
#include "config/fpmpcconfig.h"
#include "config/processentries.h"

namespace {

// The largest int, 2147483647, as a double, which represents it exactly. Counts that might exceed
// an int are computed as doubles and compared with this value, so the test itself cannot overflow.
constexpr double kIntMax = std::numeric_limits<int>::max();

// Indexed by group number minus one, so "model" is group 1 and "particles" group 8. The order must
// follow the group numbers written in the rows: groupName() and groupOf() both rely on it, and
// swapping two entries would rename two groups without any error.
const char* const kGroupNames[ParameterTable::groupCount] = {
    "model", "control", "cost", "mpc", "optimizer", "ode", "les", "particles"};

// A row's label takes 95 columns (12 for the tag and its brackets, 26 for the name, 3 for the
// separator, 54 for the description), so the line reaches 7 columns into the values.
const std::string kDashes(102, '-');

// The position of a word is the number kept in the int field: "end" is 0 and "start" is 1.
// Reordering the words would change what stored values mean, and a further word also needs a wider
// allowed range in its row, which is between(0, 1) now.
const char* const kStageCostAtChoices[] = {"end", "start"};

// As above, position is value: 0 is "text", the default, and 1 is "npy". Parameter::assign()
// searches this array for the word a source wrote, and Parameter::text() goes the other way.
const char* const kStateFormatChoices[] = {"text", "npy"};

// The rules of dimension 2: the plane's control, integrator, gradient and
// cost, and what it does not have.
template <class Rule, class Value>
void planeRules(const FPMPCConfig& config, const Rule& rule, const Value& value) {
  // Converted once so that the products below are formed in floating point. Twice the number of
  // points can exceed an int on a large grid, and the comparisons have to stay meaningful exactly
  // in that case.
  const double points = static_cast<double>(config.getStatePoints());
  // Two sizes are possible: one vector of two components for the whole rectangle, or one such
  // vector at each grid point. With 399 by 399 points these are 2 and 318402; a value such as 399,
  // which suits the interval, is refused here.
  rule(config.getControlDim() == 2 || config.getControlDim() == 2.0 * points, "controlDim",
       "controlDim must be 2 or 2 stateDim stateDimY (" +
           std::to_string(2 * config.getStatePoints()) + ") in dimension 2, got " +
           value("controlDim"));
  // The limit is 1073741823 points. A grid of 32768 by 32768 has 1073741824, one too many, and
  // would need 2147483648 control values; 32767 by 32768 still passes. The message names both
  // factors because either of them can be lowered.
  rule(2.0 * points <= kIntMax, "stateDimY",
       "stateDim stateDimY must be at most " + std::to_string(std::numeric_limits<int>::max() / 2) +
           " (two control values per point are counted in an int), got " + value("stateDim") +
           " by " + value("stateDimY"));
  // A set that leaves the scheme to its derived default already has 2 here, so this catches a 1
  // that was written explicitly, or a dimension changed after the defaults had been filled in.
  rule(config.getScheme() == 2, "scheme",
       "scheme must be 2 (Chang-Cooper) in dimension 2: the plane's fluxes are always "
       "Chang-Cooper's, got " +
           value("scheme"));
  // Only the lower end needs a test: the row's own range, 1 to 3, has been checked before the
  // rules run, so what remains to be refused is explicit Euler, method 1.
  rule(config.getOdeMethod() >= 2, "odeMethod",
       "odeMethod must be 2 or 3 (alternating directions: implicit Euler or Peaceman-Rachford) "
       "in dimension 2, got " +
           value("odeMethod"));
  // A finite-difference gradient does not use the adjoint at all, so with
  // computeGradientNumerically set the flag may have either value. Otherwise the flag must be on,
  // since the plane offers no other adjoint gradient.
  rule(config.getExactGradient() || config.getComputeGradientNumerically(), "exactGradient",
       "exactGradient must be 1 in dimension 2 (its gradient is the exact one), got " +
           value("exactGradient"));
  // For scale: 399 by 399 points with a control vector at each give 318402 controls, and a full
  // square matrix of that order has about 1.01e11 entries. The rule holds for the small control of
  // two components as well, because it looks at the dimension alone.
  rule(config.getOptMethod() != 2, "optMethod",
       "optMethod must be 1 or 3 in dimension 2 (the BFGS matrix of 2 stateDim stateDimY "
       "controls per interval does not fit), got " +
           value("optMethod"));
  // This flag has a plain default of 0 in all three examples, so the rule can fail only where a
  // source switched it on.
  rule(!config.getTrackStateOverTime(), "_trackStateOverTime",
       "_trackStateOverTime must be 0 in dimension 2, got " + value("_trackStateOverTime"));
  // The other state cost penalises density outside an interval of x, given by xAdLb and xAdRb, and
  // has no counterpart for y among the parameters.
  rule(config.getCostFuncNo() == 1, "costFuncNo",
       "costFuncNo must be 1 (tracking) in dimension 2, got " + value("costFuncNo"));
  // Each term has been found finite by its own check, but the sum can still overflow: 1e308 +
  // 1e308 is infinite as a double. The upper side of the rectangle would then be no usable
  // coordinate.
  rule(std::isfinite(config.getYBottom() + config.getLengthY()), "lengthY",
       "yBottom + lengthY must be finite, got " + value("yBottom") + " + " + value("lengthY"));
}

}  // namespace

// The table is a function-local static: it is built on the first call, later calls return the same
// rows, and their addresses never change. find(), indexOf() and the problems reported to callers
// depend on that. The order of rows is significant too: it is the order of the reports, and
// derived defaults are evaluated in it, so moving a row can change both the output and what a rule
// reads. One number in a row's defaults serves all three examples, three numbers serve one each.
std::span<const Parameter> ParameterTable::rows() {
  // The rows in the order of the reports. Group 1: the model and its grid;
  // 2: the control; 3: the cost; 4: the receding horizon; 5: the optimizers;
  // 6: the time integrator; 7: the iterative linear solvers; 8: the particle
  // ensemble of the stochastic process (no listed rows, so the reports keep
  // their seven groups). Rows that are not listed come after the listed rows
  // of their group.
  static const Parameter table[] = {
      {.name = "exampleNo",
       .field = &FPMPCConfig::exampleNo,
       .group = 1,
       .listed = true,
       .tagRange = "1-3",
       .allowed = between(1, 3),
       .defaults = {1, 2, 3},
       .description = "Example number:",
       .meaning = "The example: 1 an Ornstein-Uhlenbeck process on [-5, 5], 2 and 3 geometric "
                  "Brownian motions on [0, 25]. It chooses the drift and the diffusion, the "
                  "initial and the desired density (unless the [process] table states them) "
                  "and the initial control guess; --example N also sets every other value of "
                  "that example."},
      {.name = "xLeft",
       .field = &FPMPCConfig::xLeft,
       .group = 1,
       .listed = true,
       .tagRange = "",
       .allowed = anyFinite(),
       .defaults = {-5.0, 0.0, 0.0},
       .description = "Left side of interval:",
       .meaning = "Left end of the space interval (examples 2 and 3 need xLeft >= 0)."},
      {.name = "lengthX",
       .field = &FPMPCConfig::lengthX,
       .group = 1,
       .listed = true,
       .tagRange = ">0",
       .allowed = above(0),
       .defaults = {10.0, 25.0, 25.0},
       .description = "Interval length:",
       .meaning = "Length of the space interval [xLeft, xLeft + lengthX]."},
      {.name = "mu",
       .field = &FPMPCConfig::mu,
       .group = 1,
       .listed = true,
       .tagRange = ">0",
       .allowed = anyFinite(),
       .defaults = {1.0, 1.0, 0.5},
       .description = "mu/gamma:",
       .meaning = "Drift coefficient: the drift is u - mu x (example 1), (mu + u) x (example 2), "
                  "mu x + u (example 3)."},
      {.name = "sigma",
       .field = &FPMPCConfig::sigma,
       .group = 1,
       .listed = true,
       .tagRange = ">0",
       .allowed = atLeast(0),
       .defaults = {0.8, 0.1, 0.1},
       .description = "sigma:",
       .meaning =
           "Diffusion coefficient: D = sigma^2 (example 1), (sigma x)^2 (examples 2 and 3)."},
      {.name = "stateDim",
       .field = &FPMPCConfig::stateDim,
       .group = 1,
       .listed = true,
       .tagRange = ">0",
       .allowed = atLeast(4),
       .defaults = {399},
       .description = "State dimension:",
       .meaning = "Number of interior grid points; the grid spacing is lengthX / (stateDim + 1)."},
      {.name = "scheme",
       .field = &FPMPCConfig::scheme,
       .group = 1,
       .listed = false,
       .tagRange = "1-2",
       .allowed = between(1, 2),
       .defaults = DefaultValue::derivedBy(
           [](const FPMPCConfig& c) { return c.getDimension() == 2 ? 2.0 : 1.0; }),
       .description = "Discretisation in space:",
       .meaning = "Discretisation of the Fokker-Planck equation in space: 1 the upwind-biased "
                  "scheme (five bands; its density can go negative where the drift outweighs "
                  "the diffusion), 2 the Chang-Cooper scheme (Scharfetter-Gummel fluxes, three "
                  "bands: the density stays non-negative with either Euler method, and its mass "
                  "changes only by what the ends absorb, runstats.csv's absorbedMass; "
                  "Crank-Nicolson keeps it non-negative only up to a step size). With scheme 2 "
                  "explicit Euler is refused when dt exceeds its positivity bound 1 / max |A_ii| "
                  "over the constant controls within the bounds; useDxpInGradient makes no "
                  "difference there. Unless set, 1; 2 in dimension 2, where the plane's fluxes "
                  "are always Chang-Cooper's (1 is refused there)."},
      {.name = "dimension",
       .field = &FPMPCConfig::dimension,
       .group = 1,
       .listed = false,
       .tagRange = "1-2",
       .allowed = between(1, 2),
       .defaults = {1},
       .description = "Dimension of the state space:",
       .meaning =
           "1 the interval of the example; 2 the rectangle (xLeft, xLeft + lengthX) x "
           "(yBottom, yBottom + lengthY) with the process of planeProcess on stateDim by "
           "stateDimY interior points, integrated by alternating directions (odeMethod 2 or 3) "
           "with the exact gradient."},
      {.name = "planeProcess",
       .field = &FPMPCConfig::planeProcess,
       .group = 1,
       .listed = false,
       .tagRange = "1-2",
       .allowed = between(1, 2),
       .defaults = {1},
       .description = "Process of the plane:",
       .meaning = "The process of dimension 2: 1 the Ornstein-Uhlenbeck process dX = (u - Theta "
                  "X) dt + Sigma dW, Theta = [[1, 0.5], [-0.5, 1]], Sigma = diag(0.4, 0.3), from "
                  "N((-1.5, -1), 0.2^2 I) to its equilibrium N((1.5, 1), P_inf) under the "
                  "reference control Theta (1.5, 1); 2 a predator-prey (Lotka-Volterra) process "
                  "dX = (x (1 - y) + u_1) dt + 0.1 dW_1, dY = (y (x - 1) + u_2) dt + 0.1 dW_2 "
                  "from N((1.8, 1), 0.1^2 I) to N((1, 1), 0.1^2 I) at its coexistence point, "
                  "reference control 0."},
      {.name = "yBottom",
       .field = &FPMPCConfig::yBottom,
       .group = 1,
       .listed = false,
       .tagRange = "",
       .allowed = anyFinite(),
       .defaults = DefaultValue::derivedBy([](const FPMPCConfig& c) { return c.getXLeft(); }),
       .description = "Lower side of the rectangle:",
       .meaning = "Dimension 2: the lower end of the y interval. Unless set, xLeft."},
      {.name = "lengthY",
       .field = &FPMPCConfig::lengthY,
       .group = 1,
       .listed = false,
       .tagRange = ">0",
       .allowed = above(0),
       .defaults = DefaultValue::derivedBy([](const FPMPCConfig& c) { return c.getLengthX(); }),
       .description = "Height of the rectangle:",
       .meaning = "Dimension 2: the length of the y interval [yBottom, yBottom + lengthY]. Unless "
                  "set, lengthX."},
      {.name = "stateDimY",
       .field = &FPMPCConfig::stateDimY,
       .group = 1,
       .listed = false,
       .tagRange = ">0",
       .allowed = atLeast(4),
       .defaults = DefaultValue::derivedBy(
           [](const FPMPCConfig& c) { return static_cast<double>(c.getStateDim()); }),
       .description = "Interior points in y:",
       .meaning = "Dimension 2: the interior grid points in y (stateDim those in x); the spacing "
                  "is lengthY / (stateDimY + 1). Unless set, stateDim."},

      {.name = "controlDim",
       .field = &FPMPCConfig::controlDim,
       .group = 2,
       .listed = true,
       .tagRange = ">0",
       .allowed = atLeast(1),
       .defaults = DefaultValue::derivedBy([](const FPMPCConfig& c) {
         // With 399 by 399 points this gives 318402. The row of stateDimY stands earlier in the
         // table, so in the second pass of applyDefaults() its rule has already run when the
         // points are counted here. The product is formed as a double, like the matching test in
         // planeRules().
         return c.getDimension() == 2 ? 2.0 * static_cast<double>(c.getStatePoints())
                                      : static_cast<double>(c.getStateDim());
       }),
       .description = "Control dimension:",
       .meaning = "Control components per sampling interval: 1 (one value on the whole "
                  "interval) or stateDim (one per grid point). Unless set, equal to stateDim. "
                  "Dimension 2: 2 (one vector on the whole rectangle) or 2 stateDim stateDimY "
                  "(one vector per grid point, the default)."},
      {.name = "controlLb",
       .field = &FPMPCConfig::controlLb,
       .group = 2,
       .listed = true,
       .tagRange = "",
       .allowed = anyFinite(),
       .defaults = {-10.0, -1.0, -4.0},
       .description = "Lower bound of control:",
       .meaning = "Lower bound of every control component."},
      {.name = "controlUb",
       .field = &FPMPCConfig::controlUb,
       .group = 2,
       .listed = true,
       .tagRange = "",
       .allowed = anyFinite(),
       .defaults = {10.0, 0.5, 3.0},
       .description = "Upper bound of control:",
       .meaning = "Upper bound of every control component."},
      {.name = "initialControl",
       .field = &FPMPCConfig::initialControl,
       .group = 2,
       .listed = false,
       .tagRange = "",
       .allowed = anyFinite(),
       .defaults = DefaultValue::derivedBy([](const FPMPCConfig& c) {
         // Only a set that does not state initialControl gets this value. The bounds are read when
         // the rule runs, so for example 3 the guess follows whatever bounds the set holds at that
         // moment.
         switch (c.getExampleNo()) {
           case 1:
             return 0.0;
           case 2:
             // A fixed number, not the middle of the default bounds -1 and 0.5, which would be
             // -0.25. It stays at -0.5 even if the bounds are changed.
             return -0.5;
           default:
             // With the default bounds of example 3 this is (-4 + 3) * 0.5 = -0.5, the same start
             // as example 2 by coincidence of the numbers; other bounds move it.
             return (c.getControlLb() + c.getControlUb()) * 0.5;
         }
       }),
       .description = "Initial control guess:",
       .meaning = "Every component of the first step's initial guess (unless uInitFromFile). "
                  "Unless set, 0 for example 1, -0.5 for example 2 and the middle of the bounds "
                  "for example 3."},

      {.name = "lambda",
       .field = &FPMPCConfig::lambda,
       .group = 3,
       .listed = true,
       .tagRange = ">0",
       .allowed = atLeast(0),
       .defaults = {0.001, 0.1, 0.001},
       .description = "Regularization parameter:",
       .meaning = "Weight of the control cost lambda/2 ||u||^2."},
      {.name = "alpha",
       .field = &FPMPCConfig::alpha,
       .group = 3,
       .listed = true,
       .tagRange = ">0",
       .allowed = atLeast(0),
       .defaults = {1.0},
       .description = "alpha parameter in the cost functional:",
       .meaning = "Weight of the state cost alpha/2 ||x - x_desired||^2."},
      {.name = "_trackStateOverTime",
       .field = &FPMPCConfig::_trackStateOverTime,
       .group = 3,
       .listed = true,
       .tagRange = "",
       .allowed = between(0, 1),
       .defaults = {0},
       .description = "Track state over time?:",
       .meaning = "Count the state cost along the whole horizon (a source of the adjoint "
                  "equation) instead of only at its end."},
      {.name = "_trackControlOverTime",
       .field = &FPMPCConfig::_trackControlOverTime,
       .group = 3,
       .listed = true,
       .tagRange = "",
       .allowed = between(0, 1),
       .defaults = {0},
       .description = "Track control over time?:",
       .meaning = "Handed to the model and reported; no computation depends on it."},
      {.name = "costFuncNo",
       .field = &FPMPCConfig::costFuncNo,
       .group = 3,
       .listed = false,
       .tagRange = "1-2",
       .allowed = between(1, 2),
       .defaults = {1},
       .description = "State cost no.:",
       .meaning = "State cost: 1 the distance of the density to the desired one, 2 a penalty on "
                  "the density outside [xAdLb, xAdRb]."},
      {.name = "xAdLb",
       .field = &FPMPCConfig::xAdLb,
       .group = 3,
       .listed = false,
       .tagRange = "",
       .allowed = anyFinite(),
       .defaults = {0.0},
       .description = "Left end of admissible interval:",
       .meaning = "Left end of the admissible interval of state cost 2."},
      {.name = "xAdRb",
       .field = &FPMPCConfig::xAdRb,
       .group = 3,
       .listed = false,
       .tagRange = "",
       .allowed = anyFinite(),
       .defaults = {0.5},
       .description = "Right end of admissible interval:",
       .meaning = "Right end of the admissible interval of state cost 2."},
      {.name = "stageCostAt",
       .field = &FPMPCConfig::stageCostAt,
       .group = 3,
       .listed = false,
       .tagRange = "",
       .allowed = between(0, 1),
       .defaults = {0},
       .description = "State charged by a stage cost:",
       .meaning = "Which state the cost of each interval of the horizon charges: end (the state "
                  "at its end) or start (the state at its start: J = sum over k = 0 .. N-1 of "
                  "l(rho(t_k), u_k)). The step costs of the result files charge the state at "
                  "the end of the step either way.",
       .choices = kStageCostAtChoices},

      {.name = "horizon",
       .field = &FPMPCConfig::horizon,
       .group = 4,
       .listed = true,
       .tagRange = ">0",
       .allowed = atLeast(1),
       .defaults = {1},
       .description = "MPC horizon:",
       .meaning = "Optimisation horizon in sampling intervals."},
      {.name = "mpcSteps",
       .field = &FPMPCConfig::mpcSteps,
       .group = 4,
       .listed = true,
       .tagRange = ">0",
       .allowed = atLeast(1),
       .defaults = {10},
       .description = "MPC steps:",
       .meaning = "Number of closed-loop steps."},
      {.name = "mpcStepsize",
       .field = &FPMPCConfig::mpcStepsize,
       .group = 4,
       .listed = true,
       .tagRange = ">0",
       .allowed = above(0),
       .defaults = {0.5, 0.25, 0.25},
       .description = "MPC sampling rate:",
       .meaning = "Length in time of one sampling interval."},
      {.name = "mpcStepsToImplement",
       .field = &FPMPCConfig::mpcStepsToImplement,
       .group = 4,
       .listed = true,
       .tagRange = ">0",
       .allowed = between(1, 1),
       .defaults = {1},
       .description = "MPC steps to implement:",
       .meaning = "Sampling intervals applied per closed-loop step; the loop supports 1 only."},
      {.name = "stateFormat",
       .field = &FPMPCConfig::stateFormat,
       .group = 4,
       .listed = false,
       .tagRange = "",
       .allowed = between(0, 1),
       .defaults = {0},
       .description = "Format of the state and control files:",
       .meaning = "Dimension 2: text (trajectory.txt, adjTrajectory.txt, desiredTrajectory.txt "
                  "and control.txt, one line per step, six significant digits) or npy "
                  "(trajectory.npy, ...: NumPy arrays of float64, one record per step, shape "
                  "(steps, ny, nx), the control (steps, 2, ny, nx) or (steps, 2); the exact "
                  "values, smaller than the text and much faster to write and read). Dimension "
                  "1 writes text.",
       .choices = kStateFormatChoices},

      {.name = "compareGradients",
       .field = &FPMPCConfig::compareGradients,
       .group = 5,
       .listed = true,
       .tagRange = "",
       .allowed = between(0, 1),
       .defaults = {0},
       .description = "Compare adj.-based gradient to num.:",
       .meaning = "Write the adjoint-based and the finite-difference gradient of every "
                  "evaluation to compareGradients.txt."},
      {.name = "computeGradientNumerically",
       .field = &FPMPCConfig::computeGradientNumerically,
       .group = 5,
       .listed = true,
       .tagRange = "",
       .allowed = between(0, 1),
       .defaults = {0},
       .description = "Compute gradient numerically:",
       .meaning = "Optimise with the finite-difference gradient instead of the adjoint one."},
      {.name = "optimizerHu",
       .field = &FPMPCConfig::optimizerHu,
       .group = 5,
       .listed = true,
       .tagRange = ">0",
       .allowed = above(0),
       .defaults = {1e-06},
       .description = "Stepsize to compute grad. num.:",
       .meaning = "Step of the finite-difference gradient."},
      {.name = "useDxpInGradient",
       .field = &FPMPCConfig::useDxpInGradient,
       .group = 5,
       .listed = true,
       .tagRange = "",
       .allowed = between(0, 1),
       .defaults = {1},
       .description = "Use integration by parts in adjoint-based gradient?:",
       .meaning = "Integrate by parts in the adjoint-based gradient."},
      {.name = "optMethod",
       .field = &FPMPCConfig::optMethod,
       .group = 5,
       .listed = true,
       .tagRange = "1-2",
       .allowed = between(1, 3),
       .defaults = DefaultValue::derivedBy(
           [](const FPMPCConfig& c) { return c.getDimension() == 2 ? 3.0 : 2.0; }),
       .description = "Optimization method no.:",
       .meaning = "Main optimizer: 1 projected gradient, 2 BFGS with active sets, 3 L-BFGS-B "
                  "(limited memory, bounds kept, no linear systems). Unless set, 2; 3 in "
                  "dimension 2."},
      {.name = "useLinesearch",
       .field = &FPMPCConfig::useLinesearch,
       .group = 5,
       .listed = true,
       .tagRange = "",
       .allowed = between(0, 1),
       .defaults = {0},
       .description = "Use linesearch?:",
       .meaning = "Choose the optimizers' step lengths by a line search."},
      {.name = "lesOptSolver",
       .field = &FPMPCConfig::lesOptSolver,
       .group = 5,
       .listed = true,
       .tagRange = "1-2",
       .allowed = between(1, 2),
       .defaults = {1},
       .description = "Linear system solver in optimization method:",
       .meaning = "Solver of the Newton systems of BFGS: 1 conjugate gradients, 2 with a "
                  "diagonal preconditioner."},
      {.name = "optimizerMaxSteps",
       .field = &FPMPCConfig::optimizerMaxSteps,
       .group = 5,
       .listed = true,
       .tagRange = ">0",
       .allowed = atLeast(1),
       .defaults = {4000},
       .description = "Maximum number of optimizing iterations:",
       .meaning = "Iteration limit of the main optimizer."},
      {.name = "optimizerTol",
       .field = &FPMPCConfig::optimizerTol,
       .group = 5,
       .listed = true,
       .tagRange = ">0",
       .allowed = above(0),
       .defaults = {1e-05},
       .description = "Optimization error tolerance:",
       .meaning = "Stopping tolerance of the optimizers."},
      {.name = "uInitFromFile",
       .field = &FPMPCConfig::uInitFromFile,
       .group = 5,
       .listed = true,
       .tagRange = "",
       .allowed = between(0, 1),
       .defaults = {0},
       .description = "Read initial control guess from a file?:",
       .meaning = "Take the initial control guess from the control history control.txt of an "
                  "earlier run in the output folder, or from the file of --initial-control."},
      {.name = "lineSearchRule",
       .field = &FPMPCConfig::lineSearchRule,
       .group = 5,
       .listed = false,
       .tagRange = "1-3",
       .allowed = between(1, 3),
       .defaults = {1},
       .description = "Line search rule:",
       .meaning = "The optimizers' line search when useLinesearch is set: 1 the largest accepted "
                  "step refined by a shrinking increment, 2 a shrinking step with a sufficient "
                  "decrease measured by the step taken (Armijo), 3 a shrinking step with a "
                  "sufficient decrease and a curvature test, every trial a gradient evaluation. "
                  "Without useLinesearch it has no effect."},
      {.name = "preOptimize",
       .field = &FPMPCConfig::preOptimize,
       .group = 5,
       .listed = false,
       .tagRange = "",
       .allowed = between(0, 1),
       .defaults = DefaultValue::derivedBy(
           [](const FPMPCConfig& c) { return c.getOptMethod() != 3 ? 1.0 : 0.0; }),
       .description = "Pre-optimize with projected gradient?:",
       .meaning = "Run a projected-gradient pre-optimizer before the main optimizer at every "
                  "closed-loop step. Unless set, on for optMethod 1 and 2, off for 3."},
      {.name = "preOptimizerMaxSteps",
       .field = &FPMPCConfig::preOptimizerMaxSteps,
       .group = 5,
       .listed = false,
       .tagRange = ">0",
       .allowed = between(1, kIntMax),
       .defaults = {20.0},
       .description = "Maximum number of pre-optimizing iterations:",
       .meaning = "Iteration limit of the pre-optimizer, truncated to an integer."},
      {.name = "exactGradient",
       .field = &FPMPCConfig::exactGradient,
       .group = 5,
       .listed = false,
       .tagRange = "",
       .allowed = between(0, 1),
       .defaults = DefaultValue::derivedBy([](const FPMPCConfig& c) {
         // One condition is enough: dimension 2 gives 1 whatever the integrator, and in dimension
         // 1 only method 3 does. A rule returns a double for every field type, and
         // Parameter::applyDefault() stores anything other than 0 as true in a bool field.
         return c.getDimension() == 2 || c.getOdeMethod() == 3 ? 1.0 : 0.0;
       }),
       .description = "Exact gradient of the discrete cost?:",
       .meaning = "Take the gradient as the exact derivative of the discrete cost (the discrete "
                  "adjoint of the integrator's steps) instead of the discretised adjoint "
                  "equation. Unless set, on for odeMethod 3 (at Crank-Nicolson's large steps "
                  "the discretised adjoint differs from the derivative of the cost by about "
                  "0.5%, enough to stall the line searches) and in dimension 2 (which has only "
                  "this one), off otherwise."},
      {.name = "lbfgsMemory",
       .field = &FPMPCConfig::lbfgsMemory,
       .group = 5,
       .listed = false,
       .tagRange = ">0",
       .allowed = between(1, 1000),
       .defaults = {20},
       .description = "Correction pairs kept by L-BFGS-B:",
       .meaning = "Number of correction pairs the L-BFGS-B optimizer (optMethod 3) keeps."},
      {.name = "lbfgsRelTol",
       .field = &FPMPCConfig::lbfgsRelTol,
       .group = 5,
       .listed = false,
       .tagRange = ">=0",
       .allowed = atLeast(0),
       .defaults = {1e-10},
       .description = "Relative decrease tolerance of L-BFGS-B:",
       .meaning = "L-BFGS-B (optMethod 3) stops when the cost decreases in one iteration by "
                  "less than this fraction of itself (and when its projected gradient's norm "
                  "falls below optimizerTol)."},

      {.name = "odeMethod",
       .field = &FPMPCConfig::odeMethod,
       .group = 6,
       .listed = true,
       .tagRange = "1-2",
       .allowed = between(1, 3),
       .defaults = DefaultValue::derivedBy(
           [](const FPMPCConfig& c) { return c.getDimension() == 2 ? 2.0 : 1.0; }),
       .description = "ODE solver no.:",
       .meaning = "Time integrator: 1 explicit Euler (refused when dt exceeds its estimated "
                  "stability limit), 2 implicit Euler, 3 Crank-Nicolson (second order in dt, "
                  "with the banded LU: the same accuracy at a step 40 times larger or more). "
                  "Dimension 2, by alternating directions: 2 implicit Euler (implicit line "
                  "steps along the rows, then the columns; first order, positive at any dt), 3 "
                  "Peaceman-Rachford (second order; positive while dt / 2 is below the "
                  "explicit limit of a line); 1 is refused. Unless set, 1; 2 in dimension 2."},
      {.name = "dt",
       .field = &FPMPCConfig::dt,
       .group = 6,
       .listed = true,
       .tagRange = ">0",
       .allowed = above(0),
       .defaults = {0.0008, 0.00024752, 0.00024752},
       .description = "Ode solver step size:",
       .meaning = "Step of the time integrator, at most mpcStepsize; a sampling interval takes "
                  "ceil(mpcStepsize / dt) steps.",
       .descriptionWidth = 55},
      {.name = "lesOdeSolver",
       .field = &FPMPCConfig::lesOdeSolver,
       .group = 6,
       .listed = true,
       .tagRange = "1-2",
       .allowed = between(1, 3),
       .defaults = DefaultValue::derivedBy(
           [](const FPMPCConfig& c) { return c.getOdeMethod() == 3 ? 3.0 : 1.0; }),
       .description = "Linear system solver in ODE solver:",
       .meaning = "Solver of the linear systems of implicit Euler: 1 conjugate gradients, 2 with "
                  "a diagonal preconditioner, 3 banded LU (LAPACK; stable at any dt, linear in "
                  "stateDim, one factorisation per sampling interval). Crank-Nicolson takes the "
                  "banded LU only. Unless set, 3 for odeMethod 3, otherwise 1."},
      {.name = "sweepThreads",
       .field = &FPMPCConfig::sweepThreads,
       .group = 6,
       .listed = false,
       .tagRange = ">=0",
       .allowed = between(0, 1024),
       .defaults = {0},
       .description = "Threads of the line sweeps:",
       .meaning = "Dimension 2: threads that share the line sweeps of the alternating-direction "
                  "steps; 0 one per processor core. The results do not depend on it."},

      {.name = "iterativeLESMaxSteps",
       .field = &FPMPCConfig::iterativeLESMaxSteps,
       .group = 7,
       .listed = true,
       .tagRange = ">0",
       .allowed = atLeast(1),
       .defaults = {1000},
       .description = "Max. number of iterations in linear system solver:",
       .meaning = "Iteration limit of the iterative linear solvers."},
      {.name = "iterativeLESTol",
       .field = &FPMPCConfig::iterativeLESTol,
       .group = 7,
       .listed = true,
       .tagRange = ">0",
       .allowed = above(0),
       .defaults = {1e-12},
       .description = "Error tolerance in linear system solver:",
       .meaning = "Tolerance of the iterative linear solvers on the squared residual norm."},

      {.name = "particleMode",
       .field = &FPMPCConfig::particleMode,
       .group = 8,
       .listed = false,
       .tagRange = "0-2",
       .allowed = between(0, 2),
       .defaults = {0},
       .description = "Particle ensemble use:",
       .meaning = "Sample paths of the example's stochastic process: 0 none; 1 check the run "
                  "against them afterwards (validation.txt, also --validate); 2 run the closed "
                  "loop on them, their estimated density being the state (also "
                  "--stochastic-plant)."},
      {.name = "particles",
       .field = &FPMPCConfig::particles,
       .group = 8,
       .listed = false,
       .tagRange = ">0",
       .allowed = atLeast(1),
       .defaults = {200000},
       .description = "Number of sample paths:",
       .meaning = "Paths of the particle ensemble; its sampling noise in L2 falls like "
                  "particles^(-1/2)."},
      {.name = "particleSeed",
       .field = &FPMPCConfig::particleSeed,
       .group = 8,
       .listed = false,
       .tagRange = ">=0",
       .allowed = atLeast(0),
       .defaults = {1},
       .description = "Seed of the sample paths:",
       .meaning = "Seed of the paths' random numbers; a seed gives the same paths whatever "
                  "particleThreads."},
      {.name = "particleDt",
       .field = &FPMPCConfig::particleDt,
       .group = 8,
       .listed = false,
       .tagRange = ">=0",
       .allowed = atLeast(0),
       .defaults = {0.0},
       .description = "Step of the sample paths:",
       .meaning = "Longest Euler-Maruyama step of the paths, at most mpcStepsize; a sampling "
                  "interval takes ceil(mpcStepsize / step) equal steps. 0: the step dt of the "
                  "time integrator."},
      {.name = "particleKernelWidth",
       .field = &FPMPCConfig::particleKernelWidth,
       .group = 8,
       .listed = false,
       .tagRange = ">=0",
       .allowed = atLeast(0),
       .defaults = {0.02},
       .description = "Kernel width of the estimated density:",
       .meaning = "Standard deviation, in units of x, of the Gaussian kernel that smooths the "
                  "paths' histogram into the state of the stochastic plant; 0 keeps the "
                  "histogram."},
      {.name = "particleThreads",
       .field = &FPMPCConfig::particleThreads,
       .group = 8,
       .listed = false,
       .tagRange = ">=0",
       .allowed = between(0, 1024),
       .defaults = {0},
       .description = "Threads of the sample paths:",
       .meaning = "Threads that advance the paths; 0 one per processor core. The results do "
                  "not depend on it."},
  };
  // The array converts to a span that carries its length, so a new row is picked up by every loop
  // over rows() without a count to maintain. The span owns nothing; the static table behind it
  // does.
  return table;
}

// A linear search that accepts the name with or without its leading underscore:
// "_trackStateOverTime" and "trackStateOverTime" lead to the same row, because the header of the
// value list writes the second form. Case matters. An unknown name gives a null pointer, which
// callers with names from outside must test before use.
const Parameter* ParameterTable::find(std::string_view name) {
  for (const Parameter& row : rows()) {
    if (name == row.name || name == row.listName()) {
      return &row;
    }
  }
  return nullptr;
}

std::string ParameterTable::nearestName(std::string_view name) {
  // Owned strings, because the entries of the process description arrive as temporaries that would
  // be gone before the comparison is made.
  std::vector<std::string> names;
  for (const Parameter& row : rows()) {
    names.emplace_back(row.name);
  }
  // A mistyped name may have been meant for the process description instead of a table row, so its
  // entry names compete for the nearest match on equal terms. They are moved, since the returned
  // vector is not needed afterwards.
  for (std::string& entry : ProcessEntries::names()) {
    names.push_back(std::move(entry));
  }
  // The leading colons are needed: inside the class the plain name finds this member, which takes
  // one argument, and hides the free function that compares the name with the candidates.
  return ::nearestName(name, names);
}

// For callers that have a candidate list of their own, such as a subset of the names; the table is
// not consulted. The leading colons select the free function here as well.
std::string ParameterTable::nearestOf(std::string_view name,
                                      std::span<const std::string> candidates) {
  return ::nearestName(name, candidates);
}

std::size_t ParameterTable::indexOf(const Parameter& row) {
  // Pointer arithmetic within the static array, so the argument must be a reference to an element
  // of the table itself, as find() or a loop over rows() yields. The row of xLeft gives 1. For a
  // copied Parameter the difference has no meaning.
  return static_cast<std::size_t>(&row - rows().data());
}

// The group must lie between 1 and groupCount; nothing is tested. The 0 that groupOf() returns for
// an unknown table therefore has to be caught before it is passed on to this method.
const char* ParameterTable::groupName(int group) { return kGroupNames[group - 1]; }

// The reverse of groupName(): "cost" gives 3. Comparison is exact, including case.
int ParameterTable::groupOf(std::string_view tableName) {
  for (int g = 1; g <= groupCount; ++g) {
    if (tableName == groupName(g)) {
      return g;
    }
  }
  // Group numbers start at 1, so 0 is free to mean that no group has this name.
  return 0;
}

std::string ParameterTable::nearestGroupName(std::string_view tableName) {
  // The names are C strings while the comparison works on std::string candidates, so they are
  // copied for the call. That is cheap for a short list needed only when a table name was not
  // recognised.
  const std::vector<std::string> names(std::begin(kGroupNames), std::end(kGroupNames));
  return ::nearestName(tableName, names);
}

std::string ParameterTable::valueListHeader() {
  std::string header = "#Parameters: ";
  // The starting value is never compared with anything: the first listed row writes no separator
  // and then sets the group itself.
  int group = 1;
  bool first = true;
  for (const Parameter& row : rows()) {
    // Unlisted rows are passed over before the group is updated, so a group without listed rows,
    // such as group 8, leaves no empty section between bars.
    if (!row.listed) {
      continue;
    }
    if (!first) {
      // The group of this row is compared with that of the last listed row. Within a group the
      // text runs "exampleNo, xLeft"; from stateDim, the last listed name of group 1, to the next
      // one it reads "stateDim, || controlDim".
      header += row.group != group ? ", || " : ", ";
    }
    // Written without a leading underscore, unlike the name=value lines of writeValueList(), which
    // use the full name. find() understands both forms.
    header += row.listName();
    group = row.group;
    first = false;
  }
  return header;
}

// The example number must be 1 to 3, because it becomes an index in Parameter::applyDefault()
// without a test; exampleSet() checks it first. All fields that have a row are overwritten, so
// settings from other sources have to be assigned after this call, or they are lost.
void ParameterTable::applyDefaults(FPMPCConfig& config, int exampleNo) {
  // First pass: the rows with plain numbers. Derived rows return at once because the last argument
  // is false.
  for (const Parameter& row : rows()) {
    row.applyDefault(config, exampleNo, false);
  }
  // Second pass: the rules now find the plain values of this example in place, lengthY its lengthX
  // for instance. In a single pass a rule could read a plain value further down that still belongs
  // to the previous state of the set. Rules run in table order and see the results of those before
  // them, as preOptimize does with optMethod, so a row whose rule reads another derived value
  // belongs after that row.
  for (const Parameter& row : rows()) {
    if (row.defaults.derived != nullptr) {
      row.applyDefault(config, exampleNo, true);
    }
  }
}

FPMPCConfig ParameterTable::exampleSet(int exampleNo) {
  // Refused before any default is taken, since the number minus one indexes arrays of three
  // values: 0 or 4 would read outside them. The text includes the number received, so the caller
  // can show it as it is.
  if (exampleNo < 1 || exampleNo > 3) {
    throw std::invalid_argument("Invalid example number. Expected 1, 2 or 3, got " +
                                std::to_string(exampleNo) + ".");
  }
  FPMPCConfig config;
  // Both passes run here, so the result is complete, with derived values that fit the plain ones.
  // They are not recomputed when a caller later changes a field they came from: a new stateDim
  // leaves controlDim at 399 until its rule is applied again.
  applyDefaults(config, exampleNo);
  return config;
}

// Returns all the problems of one stage instead of stopping at the first, so that a user can
// correct several settings at once. An empty result means that both the ranges and the rules
// between fields hold. The configuration itself is not changed.
std::vector<ParameterTable::Problem> ParameterTable::problems(const FPMPCConfig& config) {
  std::vector<Problem> found;
  for (const Parameter& row : rows()) {
    // A message is present only when the value lies outside its range or is not finite. It is
    // moved into the list together with the row's address, which tells the caller which setting to
    // point at.
    if (auto text = row.check(config)) {
      found.push_back({&row, std::move(*text)});
    }
  }
  // The rules below take the ranges for granted: they divide by dt and add lengths to end points.
  // With dt = 0 the quotient would be infinite and a second message would follow from the same
  // mistake, so range errors are returned alone.
  if (!found.empty()) {
    return found;
  }
  // A rule states what must hold, and its message is recorded when it does not. The text is an
  // ordinary argument, so it is composed even for rules that hold. The name must be one from the
  // table: find() would otherwise put a null pointer into the problem.
  const auto rule = [&](bool holds, const char* name, std::string text) {
    if (!holds) {
      found.push_back({find(name), std::move(text)});
    }
  };
  // Full precision matters in these messages: two values that differ in the eighth digit would
  // look equal with the six digits of the reports. The result of find() is used without a test, so
  // only names that have a row may be passed.
  const auto value = [&](const char* name) { return find(name)->exactText(config); };
  // The dimension has passed its range check, so it is 1 or 2 and the else branch means the
  // interval. The rules after this block apply to both dimensions.
  if (config.getDimension() == 2) {
    planeRules(config, rule, value);
  } else {
    // Dimension 1 writes its results as text only. Refusing the other choice is clearer than
    // ignoring it, because a user would otherwise look for array files that are never written.
    rule(!config.getStateFilesAreArrays(), "stateFormat",
         "stateFormat must be text in dimension 1 (npy is for the plane's large grids), got " +
             value("stateFormat"));
    // Either one value for the whole interval or one per grid point: with the default 399 points,
    // 1 and 399 pass and 200 does not. A controlDim left over from another stateDim is also caught
    // here.
    rule(
        config.getControlDim() == 1 || config.getControlDim() == config.getStateDim(), "controlDim",
        "controlDim must be 1 or stateDim (" + value("stateDim") + "), got " + value("controlDim"));
    // Asked only in dimension 1, where the integrator solves its systems with the chosen solver;
    // the plane works by line sweeps. Methods 1 and 2 pass with any solver. Unless a source sets
    // the solver, its rule has already chosen 3 for method 3.
    rule(config.getOdeMethod() != 3 || config.getLesOdeSolver() == 3, "lesOdeSolver",
         "lesOdeSolver must be 3 (banded LU) for Crank-Nicolson (odeMethod 3): conjugate "
         "gradients stop at a tolerance, which leaves its cost without a smooth gradient, got " +
             value("lesOdeSolver"));
  }
  // Equal bounds are allowed and leave the control a single possible value. The problem is
  // attached to the upper bound, although the lower one may be the value to change, so the message
  // shows both.
  rule(config.getControlLb() <= config.getControlUb(), "controlUb",
       "controlUb must be >= controlLb (" + value("controlLb") + "), got " + value("controlUb"));
  // Tested whichever state cost is chosen, although only cost 2 uses the interval. The defaults 0
  // and 0.5 satisfy it, so it concerns sets that move one end past the other.
  rule(config.getXAdLb() <= config.getXAdRb(), "xAdRb",
       "xAdRb must be >= xAdLb (" + value("xAdLb") + "), got " + value("xAdRb"));
  // The history of an earlier run has one line per closed-loop step, and the guess needs one for
  // each interval of the horizon. With 10 steps a horizon of 10 passes and 11 does not. Without
  // the file the horizon may be longer than the run.
  rule(!config.getUInitFromFile() || config.getHorizon() <= config.getMpcSteps(), "horizon",
       "horizon must be <= mpcSteps (" + value("mpcSteps") +
           ") when uInitFromFile is set: the initial guess takes its horizon lines from the "
           "mpcSteps lines of the control history, got " +
           value("horizon"));
  // Equality is allowed and means one integrator step per sampling interval. Both values are known
  // to be positive at this point.
  rule(config.getDt() <= config.getMpcStepsize(), "dt",
       "dt must be <= mpcStepsize (" + value("mpcStepsize") + "), got " + value("dt"));
  // A particleDt of 0 stands for the integrator's own step and passes here; that step is covered
  // by the rule on dt just before.
  rule(config.getParticleDt() <= config.getMpcStepsize(), "particleDt",
       "particleDt must be <= mpcStepsize (" + value("mpcStepsize") + "), got " +
           value("particleDt"));
  // The quotient is rounded up and compared as a double, before anything is converted to an int.
  // With the defaults of example 2, 0.25 / 0.00024752 is about 1010.02 and gives 1011 steps. A dt
  // of 1e-10 with a sampling interval of 0.5 would need 5e9 steps and is refused; a quotient that
  // overflows to infinity fails the comparison as well.
  rule(std::ceil(config.getMpcStepsize() / config.getDt()) <= kIntMax, "dt",
       "dt must be > mpcStepsize / " + std::to_string(std::numeric_limits<int>::max()) +
           " (the integrator steps of a sampling interval are counted in an int), got " +
           value("dt"));
  // As for the rectangle's height, two finite numbers can have an infinite sum, and the right end
  // of the interval is computed from exactly this sum.
  rule(std::isfinite(config.getXLeft() + config.getLengthX()), "lengthX",
       "xLeft + lengthX must be finite, got " + value("xLeft") + " + " + value("lengthX"));
  // Example 1 is defined on both sides of zero, with -5 as its default left end, and is exempt. So
  // is a set that states its own process, since the example's densities and diffusion are then not
  // the ones in use. For examples 2 and 3 an xLeft of exactly 0, their default, passes.
  rule(
      config.getExampleNo() == 1 || config.getProcess().statesProcess() || config.getXLeft() >= 0.0,
      "xLeft",
      "xLeft must be >= 0 for example " + value("exampleNo") +
          " (its densities and diffusion live on x > 0), got " + value("xLeft"));
  return found;
}

// Writes the detailed report in two parts: the listed rows, with values of six significant digits,
// then the rows passed in as differences, with full precision. The caller decides what counts as a
// difference. The pointers must not be null, and their order is the order of the lines.
void ParameterTable::writeReport(std::ostream& os, const FPMPCConfig& config,
                                 std::span<const Parameter* const> differences) {
  os << "Current parameters: " << std::endl;
  os << kDashes << std::endl;
  // The last row that was written, not the last one visited, so that rows left out of the report
  // have no influence on the separators.
  const Parameter* previous = nullptr;
  for (const Parameter& row : rows()) {
    if (!row.listed) {
      continue;
    }
    // A dashed line is written between groups only. The first row has no predecessor and gets none
    // here, since the one above it has already been written; the one that closes the list follows
    // after the loop.
    if (previous != nullptr && previous->group != row.group) {
      os << kDashes << std::endl;
    }
    // Six digits can hide a difference: 0.12345678 appears as 0.123457 here. Such a value can be
    // repeated in the second part, where exactText() writes it in full.
    os << row.label() << row.text(config) << std::endl;
    previous = &row;
  }
  os << kDashes << std::endl;
  os << std::endl;
  // Without differences the report ends after the listed rows, with no heading above an empty
  // section.
  if (differences.empty()) {
    return;
  }
  os << "Exact values, and parameters not shown above: " << std::endl;
  for (const Parameter* row : differences) {
    // The same label as above, so the columns of both parts line up; only the text of the value
    // changes. A row may appear in both parts.
    os << row->label() << row->exactText(config) << std::endl;
  }
  os << kDashes << std::endl;
  os << std::endl;
}

// Writes the compact form: the header line, then one bare value per line. The values carry no
// names, so a reader can match them to the header by position only.
void ParameterTable::writeValueList(std::ostream& os, const FPMPCConfig& config,
                                    std::span<const Parameter* const> differences) {
  os << valueListHeader() << std::endl;
  for (const Parameter& row : rows()) {
    if (row.listed) {
      os << row.text(config) << std::endl;
    }
  }
  for (const Parameter* row : differences) {
    // These lines carry their names because the header does not mention them, and they come last
    // so that the positions of the bare values do not move. The name is the one in the table, with
    // its underscore if it has one, and the value has full precision, so reading it back gives the
    // same double.
    os << row->name << '=' << row->exactText(config) << std::endl;
  }
}
