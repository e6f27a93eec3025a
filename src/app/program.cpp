#include "app/program.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/allocation.h"
#include "common/fpmpcconfig.h"
#include "common/outputfile.h"
#include "common/runprogress.h"
#include "common/vectorpath.h"
#include "les/bandedlusolver.h"
#include "les/cgmethod.h"
#include "les/pcgmethod.h"
#include "model/fokkerplanck1d.h"
#include "mpc/controlhistoryreader.h"
#include "mpc/ensemblevalidation.h"
#include "mpc/mpc.h"
#include "mpc/particleplant.h"
#include "mpc/runsummary.h"
#include "ode/expleuler.h"
#include "ode/impleuler.h"
#include "optim/bfgs.h"
#include "optim/gradientcheck.h"
#include "optim/horizonproblem.h"
#include "optim/lbfgsb.h"
#include "optim/projectedgradient.h"
#include "sde/densityestimator.h"
#include "sde/particleensemble.h"

namespace {

// Everything the entry builds. Members are destroyed in reverse order of
// declaration, which gives the teardown order: the state and control arrays,
// the controller, the main optimizer, the pre-optimizer, the horizon problem
// they share, the optimizer's and the integrator's linear solvers, the
// integrator, the particle plant, the density estimator, the sample paths,
// the model.
struct Assembly {
  std::unique_ptr<FokkerPlanck1D> model;
  std::unique_ptr<ParticleEnsemble> ensemble;
  std::unique_ptr<DensityEstimator> estimator;
  std::unique_ptr<ParticlePlant> plant;
  std::unique_ptr<OdeSolver> odeSolver;
  std::unique_ptr<LesSolver> odeLesSolver;
  std::unique_ptr<LesSolver> optLesSolver;
  std::unique_ptr<HorizonProblem> problem;
  std::unique_ptr<Optimizer> preOptimizer;
  std::unique_ptr<Optimizer> optimizer;
  std::unique_ptr<MPC> controller;
  std::vector<double> control;
  std::vector<double> state;
};

// Linear solver by code: 1 conjugate gradients, 2 with a diagonal
// preconditioner, 3 (where banded systems are solved, allowBanded) the
// banded LU; any other code leaves the slot empty.
std::unique_ptr<LesSolver> makeLesSolver(int code, FPMPCConfig& config, const char* slot,
                                         bool allowBanded) {
  switch (code) {
    case 1:
      return std::make_unique<CGMethod>(&config);
    case 2:
      return std::make_unique<PCGMethod>(&config);
    case 3:
      if (allowBanded) {
        return std::make_unique<BandedLUSolver>();
      }
      break;
    default:
      break;
  }
  std::cerr << "Invalid choice: " << slot << "!" << std::endl;
  return nullptr;
}

// Every element of the initial guess: 0 for example 1, -0.5 for example 2,
// the midpoint of the control bounds otherwise.
double initialControl(const FPMPCConfig& config) {
  switch (config.getExampleNo()) {
    case 1:
      return 0.0;
    case 2:
      return -0.5;
    default:
      return (config.getControlLb() + config.getControlUb()) * 0.5;
  }
}

// particleMode 1 and 2: the sample paths of the example's process and the
// estimator of their density; 2 also the plant that the closed loop runs on.
void buildParticles(const FPMPCConfig& config, Assembly& a) {
  if (config.getParticleMode() == 0) {
    return;
  }
  a.ensemble =
      std::make_unique<ParticleEnsemble>(ControlledSde(*a.model), config.getParticles(),
                                         static_cast<std::uint64_t>(config.getParticleSeed()),
                                         config.getParticleStep(), config.getParticleThreads());
  a.estimator = std::make_unique<DensityEstimator>(*a.model, config.getParticleKernelWidth());
  if (config.getParticleMode() == 2) {
    a.plant = std::make_unique<ParticlePlant>(*a.ensemble, *a.estimator);
    a.controller->setPlant(a.plant.get(), a.model.get());
  } else {
    a.controller->setKeepHistory(true);
  }
}

// After the closed loop: the check of the run against its process, or the
// end state of the plant, as a line of the run's summary.
void reportParticles(const FPMPCConfig& config, Assembly& a) {
  std::ostringstream line;
  if (config.getParticleMode() == 1) {
    EnsembleValidation validation(*a.ensemble, *a.estimator);
    const EnsembleValidation::Summary summary = validation.run(
        0.0, config.getMpcStepsize(), config.getMpcSteps(), a.controller->getAppliedControls(),
        a.controller->getRecordedStates(), config.outputPath(EnsembleValidation::fileName));
    line << "Validation: " << summary.text();
  } else if (config.getParticleMode() == 2) {
    const double absorbed = 1.0 - static_cast<double>(a.ensemble->survivors()) /
                                      static_cast<double>(a.ensemble->size());
    line << "Stochastic plant: " << a.ensemble->size() << " paths, absorbed " << absorbed;
  } else {
    return;
  }
  a.controller->addSummaryNote(line.str());
}

// Hands the controller's totals to the caller when the closed loop ends,
// normally or by an exception.
class SummaryHandover {
 public:
  SummaryHandover(const MPC& controller, RunSummary* out) : controller(controller), out(out) {}
  ~SummaryHandover() {
    if (out != nullptr) {
      *out = controller.getSummary();
    }
  }
  SummaryHandover(const SummaryHandover&) = delete;
  SummaryHandover& operator=(const SummaryHandover&) = delete;

 private:
  const MPC& controller;
  RunSummary* out;
};

// Every file the run writes: the reports, the result files of the loop,
// when gradients are compared their record, and the file of the particle
// ensemble's use.
std::vector<std::string> runFiles(const FPMPCConfig& config) {
  std::vector<std::string> paths;
  for (const char* name : {FPMPCConfig::detailedReportFileName, FPMPCConfig::valueListFileName,
                           FPMPCConfig::coordsFileName}) {
    paths.push_back(config.outputPath(name));
  }
  for (const char* name : MPC::resultFileNames) {
    paths.push_back(config.outputPath(name));
  }
  if (config.getCompareGradients()) {
    paths.push_back(config.outputPath(HorizonProblem::compareGradientsFileName));
  }
  if (config.getParticleMode() == 1) {
    paths.push_back(config.outputPath(EnsembleValidation::fileName));
  } else if (config.getParticleMode() == 2) {
    paths.push_back(config.outputPath(MPC::predictedTrajectoryFileName));
  }
  return paths;
}

// The model, the integrator's linear solver and the integrator. A component
// whose linear solver or integrator slot is empty is not built; its own slot
// stays empty too.
void buildModelAndIntegrator(Assembly& a, FPMPCConfig& config) {
  a.model = std::make_unique<FokkerPlanck1D>(&config);
  a.odeLesSolver = makeLesSolver(config.getLesOdeSolver(), config, "lesOdeSolver", true);
  switch (config.getOdeMethod()) {
    case 1:
      a.odeSolver = std::make_unique<ExplEuler>(a.model.get(), &config);
      break;
    case 2:
      if (a.odeLesSolver) {
        a.odeSolver = std::make_unique<ImplEuler>(a.model.get(), a.odeLesSolver.get(), &config);
      }
      break;
    default:
      std::cerr << "Invalid choice: odesolver!" << std::endl;
  }
}

// The initial state and the initial guess of the first step: the example's
// guess, or the first horizon of the control history when there is one.
void fillInitialValues(Assembly& a, const FPMPCConfig& config,
                       const std::vector<double>& controlHistory) {
  a.state = allocateArray<double>(config.getStateDim());
  a.control =
      allocateArray<double>(static_cast<long long>(config.getHorizon()) * config.getControlDim());
  a.model->getInitialState(a.state.data());
  std::fill(a.control.begin(), a.control.end(), initialControl(config));
  if (!controlHistory.empty()) {
    std::copy_n(controlHistory.begin(), a.control.size(), a.control.begin());
  }
}

// The control history when the set asks for one, read completely.
std::vector<double> readControlHistory(const FPMPCConfig& config) {
  if (!config.getUInitFromFile()) {
    return {};
  }
  return ControlHistoryReader(config).read(config.getInitialControlFile());
}

// The start of the run's files: every file opened (missing ones created)
// and all truncated together, then the reports written; an interrupt finds
// the folder either as it was or holding this run's files alone.
void startFiles(const FPMPCConfig& config) {
  const auto held = RunProgress::hold();
  OutputFile::startRun(runFiles(config));
  config.writeConfig();
  config.writeCoords();
  RunProgress::start(config.getMpcSteps());
}

int assembleAndRun(FPMPCConfig& config, RunSummary* summary) {
  // Everything that can fail before the first step fails before the first
  // write: the control history is read, every component built and every
  // array allocated, and only then are the files opened, so that a run that
  // cannot start leaves the folder as it was.
  std::vector<double> controlHistory = readControlHistory(config);
  Assembly a;
  buildModelAndIntegrator(a, config);
  a.optLesSolver = makeLesSolver(config.getLesOptSolver(), config, "lesOptSolver", false);

  // The horizon problem is built with the first optimizer that needs it and
  // shared by the main optimizer and the pre-optimizer.
  auto problem = [&]() -> HorizonProblem& {
    if (!a.problem) {
      a.problem = std::make_unique<HorizonProblem>(*a.model, *a.odeSolver,
                                                   HorizonProblem::settings(config));
    }
    return *a.problem;
  };
  switch (config.getOptMethod()) {
    case 1:
      if (a.odeSolver) {
        a.optimizer = std::make_unique<ProjectedGradient>(problem(), config);
      }
      break;
    case 2:
      if (a.odeSolver && a.optLesSolver) {
        a.optimizer = std::make_unique<BFGS>(problem(), *a.optLesSolver, config);
      }
      break;
    case 3:
      if (a.odeSolver) {
        a.optimizer = std::make_unique<LBFGSB>(problem(), config);
      }
      break;
    default:
      std::cerr << "Invalid choice: optimizer!" << std::endl;
  }

  // The messages above have named the invalid codes; without an integrator
  // and an optimizer there is no closed loop to run.
  if (!a.odeSolver || !a.optimizer) {
    return 1;
  }

  if (config.getPreOptimize()) {
    a.preOptimizer = std::make_unique<ProjectedGradient>(problem(), config);
    a.preOptimizer->setMaxSteps(static_cast<int>(config.getPreOptimizerMaxSteps()));
  }

  fillInitialValues(a, config, {});
  a.controller = std::make_unique<MPC>(a.optimizer.get(), a.preOptimizer.get(), &config);
  if (config.getUInitFromFile()) {
    a.controller->setControlHistory(std::move(controlHistory));
  }
  buildParticles(config, a);
  a.controller->prepare();

  startFiles(config);
  const SummaryHandover handover(*a.controller, summary);
  a.controller->calc(0.0, a.state.data(), a.control.data());
  reportParticles(config, a);
  return 0;
}

int assembleAndCheckGradient(FPMPCConfig& config) {
  const std::vector<double> controlHistory = readControlHistory(config);
  Assembly a;
  buildModelAndIntegrator(a, config);
  if (!a.odeSolver) {
    return 1;
  }
  // The check writes no file: no comparison record either.
  HorizonProblem::Settings settings = HorizonProblem::settings(config);
  settings.compareGradients = false;
  a.problem = std::make_unique<HorizonProblem>(*a.model, *a.odeSolver, settings);
  fillInitialValues(a, config, controlHistory);
  a.problem->start(0.0, a.state.data());
  GradientCheck check(*a.problem);
  const GradientCheck::Result result = check.run(a.control.data());
  GradientCheck::print(result, std::cout);
  if (!result.consistent) {
    std::ostringstream order;
    order << std::fixed << std::setprecision(2) << result.observedOrder;
    std::cerr << "fpmpc: the gradient is not the derivative of the cost: its Taylor remainder "
                 "falls with order "
              << order.str() << ", 2 expected" << std::endl;
    return 1;
  }
  return 0;
}

// Runs one of the two entries, reporting what it throws. A vector path
// asked for by the environment that cannot be used stops it before anything
// is read or written.
template <class Entry>
int guarded(Entry entry) {
  const std::string vectorPathProblem = vectorPathSettingProblem();
  if (!vectorPathProblem.empty()) {
    std::cerr << vectorPathProblem << std::endl;
    return 2;
  }
  const int outputFailuresBefore = OutputFile::failureCount();
  int status = 1;
  try {
    status = entry();
  } catch (const std::exception& e) {
    // "failed allocating memory", an unusable setting or control history, or
    // a parameter set the model rejects.
    std::cerr << e.what() << std::endl;
    status = 1;
  }
  if (OutputFile::failureCount() > outputFailuresBefore) {
    status = 1;
  }
  return status;
}

}  // namespace

int Program::run(FPMPCConfig& config, RunSummary* summary) {
  return guarded([&] { return assembleAndRun(config, summary); });
}

int Program::checkGradient(FPMPCConfig& config) {
  return guarded([&] { return assembleAndCheckGradient(config); });
}
