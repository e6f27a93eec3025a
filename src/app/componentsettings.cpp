/*
 * Translates one FPMPCConfig into the separate Settings structs that the numerical components
 * take. The functions keep no state of their own and only read the configuration. Much of the work
 * is plain copying; what is computed here is the size of the coefficient tables, the compiled
 * control reference formulas, the choice of enumerators, and the grid spacing and array shapes in
 * mpc(). Two functions build on others: planeGrid() takes its x axis from grid(), and
 * preOptimizer() starts from projectedGradient().
 */
#include "app/componentsettings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "config/fpmpcconfig.h"

// The interval is passed as left end and length, not as two ends: xLeft = -1 with lengthX = 2
// reaches to 1.
UniformGrid::Settings ComponentSettings::grid(const FPMPCConfig& config) {
  return {
      .xLeft = config.getXLeft(), .lengthX = config.getLengthX(), .points = config.getStateDim()};
}

namespace {

// The times whose coefficient tables a scheme keeps: the step times of one
// closed-loop step's forward and backward sweeps.
int coefficientTimesKept(const FPMPCConfig& config) {
  // The quotient is rounded up, so a last partial time step counts as a whole one. With
  // mpcStepsize 0.5, dt 0.1 and horizon 4 this gives 5 * 4 = 20 steps.
  const double steps = std::ceil(config.getMpcStepsize() / config.getDt()) * config.getHorizon();
  // N steps have N + 1 time points, doubled for the two sweeps: 20 steps give 42. The cap of 1e6
  // is applied while the value is still a double, because converting a double too large for int is
  // undefined behaviour.
  return static_cast<int>(std::min(2 * (steps + 1), 1e6));
}

}  // namespace

UpwindScheme::Settings ComponentSettings::upwindScheme(const FPMPCConfig& config) {
  UpwindScheme::Settings s;
  s.controlDim = config.getControlDim();
  // The parameter and the field go by different names: the dxp switch for the gradient is what
  // turns on integration by parts. changCooperScheme() sets no such switch.
  s.integrateByParts = config.getUseDxpInGradient();
  s.coefficientTimesKept = coefficientTimesKept(config);
  return s;
}

ChangCooperScheme::Settings ComponentSettings::changCooperScheme(const FPMPCConfig& config) {
  ChangCooperScheme::Settings s;
  s.controlDim = config.getControlDim();
  s.coefficientTimesKept = coefficientTimesKept(config);
  return s;
}

// A control reference is optional. The formula is looked up first and compiled only if it is
// there; otherwise the pointer stays null, which is how the cost learns that no reference was
// given.
CostFunctional::Settings ComponentSettings::cost(const FPMPCConfig& config) {
  const ProcessEntries& entries = config.getProcess();
  return {
      .costFuncNo = config.getCostFuncNo(),
      .alpha = config.getAlpha(),
      .lambda = config.getLambda(),
      .xAdLb = config.getXAdLb(),
      .xAdRb = config.getXAdRb(),
      .controlDim = config.getControlDim(),
      .chargeStart = config.getStageCostAtStart(),
      .controlReference = entries.formula("controlRef") != nullptr
                              ? std::make_shared<const Expression>(entries.compiled("controlRef"))
                              : nullptr};
}

FokkerPlanck1D::Settings ComponentSettings::model(const FPMPCConfig& config) {
  return {.controlDim = config.getControlDim(),
          .controlLb = config.getControlLb(),
          .controlUb = config.getControlUb(),
          .trackStateOverTime = config.getTrackStateOverTime()};
}

PlaneGrid::Settings ComponentSettings::planeGrid(const FPMPCConfig& config) {
  return {.x = grid(config),
          .y = {.xLeft = config.getYBottom(),
                .lengthX = config.getLengthY(),
                .points = config.getStateDimY()}};
}

PlaneCost::Settings ComponentSettings::planeCost(const FPMPCConfig& config) {
  const ProcessEntries& entries = config.getProcess();
  // Same rule as in cost(), applied to each of the two control components separately, so one may
  // have a reference while the other is null. The formulas are compiled with the extra argument 2,
  // unlike the one in cost().
  const auto reference = [&](const char* key) {
    return entries.formula(key) != nullptr
               ? std::make_shared<const Expression>(entries.compiled(key, 2))
               : nullptr;
  };
  // The value of getLambda() lands in gamma here, whereas cost() stores it in lambda. A change to
  // that parameter therefore reaches both costs.
  return {.alpha = config.getAlpha(),
          .gamma = config.getLambda(),
          .controlDim = config.getControlDim(),
          .chargeStart = config.getStageCostAtStart(),
          .controlReference = {reference("controlRef1"), reference("controlRef2")}};
}

FokkerPlanck2D::Settings ComponentSettings::planeModel(const FPMPCConfig& config) {
  return {.controlDim = config.getControlDim(),
          .controlLb = config.getControlLb(),
          .controlUb = config.getControlUb()};
}

// Only odeMethod 3 selects Peaceman-Rachford; any other value falls through to implicit Euler, so
// a new method number needs its own case here.
AdiIntegrator::Settings ComponentSettings::adiIntegrator(const FPMPCConfig& config) {
  return {.dt = config.getDt(),
          .scheme = config.getOdeMethod() == 3 ? AdiIntegrator::Scheme::PeacemanRachford
                                               : AdiIntegrator::Scheme::ImplicitEuler};
}

ExplEuler::Settings ComponentSettings::explEuler(const FPMPCConfig& config) {
  return {.dt = config.getDt()};
}

ImplEuler::Settings ComponentSettings::implEuler(const FPMPCConfig& config) {
  return {.dt = config.getDt()};
}

CrankNicolson::Settings ComponentSettings::crankNicolson(const FPMPCConfig& config) {
  return {.dt = config.getDt()};
}

IterativeLesSolver::Settings ComponentSettings::iterativeSolver(const FPMPCConfig& config) {
  return {.maxSteps = config.getIterativeLESMaxSteps(), .tol = config.getIterativeLESTol()};
}

HorizonProblem::Settings ComponentSettings::horizonProblem(const FPMPCConfig& config) {
  HorizonProblem::Settings s;
  // The file name is fixed by HorizonProblem, and the configuration turns it into the path used
  // for this run's output.
  s.comparisonFile = config.outputPath(HorizonProblem::compareGradientsFileName);
  s.horizon = config.getHorizon();
  s.mpcStepsize = config.getMpcStepsize();
  s.optimizerHu = config.getOptimizerHu();
  s.computeGradientNumerically = config.getComputeGradientNumerically();
  s.compareGradients = config.getCompareGradients();
  s.exactGradient = config.getExactGradient();
  return s;
}

// The line search rule is a number in the configuration and is cast without a check, so the
// enumerators of LineSearchRule must keep the values the parameter uses. bfgs() relies on the same
// numbering.
ProjectedGradient::Settings ComponentSettings::projectedGradient(const FPMPCConfig& config) {
  return {.optimizerTol = config.getOptimizerTol(),
          .maxSteps = config.getOptimizerMaxSteps(),
          .useLineSearch = config.getUseLinesearch(),
          .lineSearchRule = static_cast<LineSearchRule>(config.getLineSearchRule())};
}

// Tolerance and line search are shared with the main projected gradient; only the iteration limit
// is replaced. A setting added to projectedGradient() therefore applies to the pre-optimizer too.
ProjectedGradient::Settings ComponentSettings::preOptimizer(const FPMPCConfig& config) {
  ProjectedGradient::Settings s = projectedGradient(config);
  s.maxSteps = static_cast<int>(config.getPreOptimizerMaxSteps());
  return s;
}

BFGS::Settings ComponentSettings::bfgs(const FPMPCConfig& config) {
  return {.optimizerTol = config.getOptimizerTol(),
          .maxSteps = config.getOptimizerMaxSteps(),
          .useLineSearch = config.getUseLinesearch(),
          .lineSearchRule = static_cast<LineSearchRule>(config.getLineSearchRule())};
}

LBFGSB::Settings ComponentSettings::lbfgsb(const FPMPCConfig& config) {
  return {.optimizerTol = config.getOptimizerTol(),
          .maxSteps = config.getOptimizerMaxSteps(),
          .memory = config.getLbfgsMemory(),
          .relTol = config.getLbfgsRelTol()};
}

MPC::Settings ComponentSettings::mpc(const FPMPCConfig& config) {
  MPC::Settings s;
  s.horizon = config.getHorizon();
  s.mpcSteps = config.getMpcSteps();
  s.mpcStepsize = config.getMpcStepsize();
  s.mpcStepsToImplement = config.getMpcStepsToImplement();
  s.stateDim = static_cast<int>(config.getStatePoints());
  s.controlDim = config.getControlDim();
  s.uInitFromFile = config.getUInitFromFile();
  s.preOptimize = config.getPreOptimize();
  // Dividing by points + 1 counts the intervals when both ends of the domain lie outside the
  // counted points: length 2 with 99 points gives 0.02.
  s.gridSpacing = config.getLengthX() / static_cast<double>(config.getStateDim() + 1);
  if (config.getDimension() == 2) {
    // In the plane the spacing becomes the area of a grid cell, so the x spacing must already be
    // set. With 0.02 in x, and length 1 with 49 points in y, it becomes 0.02 * 0.02 = 0.0004.
    s.gridSpacing *= config.getLengthY() / static_cast<double>(config.getStateDimY() + 1);
    s.boundaryZeros = false;
    s.positivityAdvice =
        "odeMethod = 2 (alternating-direction implicit Euler) keeps a density of the plane "
        "non-negative for any dt";
    if (config.getStateFilesAreArrays()) {
      const long long nx = config.getStateDim();
      const long long ny = config.getStateDimY();
      // The y count comes first, so x varies fastest in a row-major array. For nx = 30 and ny = 20
      // the state has shape {20, 30}; the control is {2} when controlDim is 2, and otherwise {2,
      // 20, 30}, one plane for each component.
      s.arrayStateShape = {ny, nx};
      s.arrayControlShape = config.getControlDim() == 2 ? std::vector<long long>{2}
                                                        : std::vector<long long>{2, ny, nx};
    }
  }
  s.outputFolder = config.getOutputFolder();
  return s;
}

ControlHistoryReader::Settings ComponentSettings::controlHistory(const FPMPCConfig& config) {
  return {.controlDim = config.getControlDim(),
          .mpcSteps = config.getMpcSteps(),
          .horizon = config.getHorizon(),
          .controlLb = config.getControlLb(),
          .controlUb = config.getControlUb()};
}

// The particles advance with their own step, not with getDt(). The seed is converted to an
// unsigned 64-bit value, so a negative integer would wrap around modulo 2^64 rather than be
// rejected.
ParticleEnsemble::Settings ComponentSettings::particleEnsemble(const FPMPCConfig& config) {
  return {.paths = config.getParticles(),
          .seed = static_cast<std::uint64_t>(config.getParticleSeed()),
          .dt = config.getParticleStep(),
          .threads = config.getParticleThreads()};
}

DensityEstimator::Settings ComponentSettings::densityEstimator(const FPMPCConfig& config) {
  return {.kernelWidth = config.getParticleKernelWidth()};
}

// Uses the same kernel width parameter as densityEstimator(), so tuning it for one dimension
// changes the other as well.
PlaneDensityEstimator::Settings ComponentSettings::planeDensityEstimator(
    const FPMPCConfig& config) {
  return {.kernelWidth = config.getParticleKernelWidth()};
}
