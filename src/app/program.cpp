#include "app/program.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/componentsettings.h"
#include "app/modelassembly.h"
#include "common/allocation.h"
#include "common/outputfile.h"
#include "common/progresssink.h"
#include "common/runerror.h"
#include "common/runprogress.h"
#include "common/vectorpath.h"
#include "config/configreport.h"
#include "config/fpmpcconfig.h"
#include "les/bandedlusolver.h"
#include "les/cgmethod.h"
#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck2d.h"
#include "model/planegrid.h"
#include "model/uniformgrid.h"
#include "mpc/controlhistoryreader.h"
#include "mpc/ensemblevalidation.h"
#include "mpc/mpc.h"
#include "mpc/particleplant.h"
#include "mpc/runsummary.h"
#include "ode/adiintegrator.h"
#include "ode/cranknicolson.h"
#include "ode/expleuler.h"
#include "ode/impleuler.h"
#include "optim/bfgs.h"
#include "optim/gradientcheck.h"
#include "optim/horizonproblem.h"
#include "optim/lbfgsb.h"
#include "optim/projectedgradient.h"
#include "sde/densityestimator.h"
#include "sde/particleensemble.h"
#include "sde/planedensityestimator.h"
#include "sde/planeparticleensemble.h"

namespace {

// Everything the entry builds. Members are destroyed in reverse order of
// declaration, which gives the teardown order: the state and control arrays,
// the controller, the main optimizer, the pre-optimizer, the horizon problem
// they share, the optimizer's and the integrator's linear solvers, the
// integrator, the particle plant, the density estimator, the sample paths,
// the model.
struct Assembly {
  // The model of the interval, or in dimension 2 the plane's.
  std::unique_ptr<FokkerPlanck1D> model;
  std::unique_ptr<FokkerPlanck2D> plane;
  // The sample paths and their estimator, of the model's dimension.
  std::unique_ptr<SamplePaths> ensemble;
  std::unique_ptr<PathDensity> estimator;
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

// The model of a run's Assembly or of a Program::Horizon: the interval's,
// or in dimension 2 the plane's.
template <class Parts>
Model& anyModel(const Parts& a) {
  return a.plane ? static_cast<Model&>(*a.plane) : static_cast<Model&>(*a.model);
}

// A code the parameter table lets through but no component answers to: a
// fault of the program, reported as the run's failure.
[[noreturn]] void invalidCode(const char* parameter, int code) {
  throw std::logic_error(std::string("fpmpc: ") + parameter + " = " + std::to_string(code) +
                         " names no component");
}

// Linear solver by code: 1 conjugate gradients, 2 with a diagonal
// preconditioner, 3 (where banded systems are solved, allowBanded) the
// banded LU.
std::unique_ptr<LesSolver> makeLesSolver(int code, const FPMPCConfig& config, const char* slot,
                                         bool allowBanded, ProgressSink& progress) {
  const IterativeLesSolver::Settings settings = ComponentSettings::iterativeSolver(config);
  switch (code) {
    case 1:
      return std::make_unique<CGMethod>(settings, CGMethod::Preconditioner::None, progress);
    case 2:
      return std::make_unique<CGMethod>(settings, CGMethod::Preconditioner::Jacobi, progress);
    case 3:
      if (allowBanded) {
        return std::make_unique<BandedLUSolver>();
      }
      break;
    default:
      break;
  }
  invalidCode(slot, code);
}

// particleMode 1 and 2: the sample paths of the set's process and the
// estimator of their density, on the interval or in the plane; 2 also the
// plant that the closed loop runs on.
void buildParticles(const FPMPCConfig& config, Assembly& a, ProgressSink& progress) {
  if (config.getParticleMode() == 0) {
    return;
  }
  if (a.plane) {
    a.ensemble = std::make_unique<PlaneParticleEnsemble>(
        PlaneSde(a.plane->process(), a.plane->grid(), config.getControlDim()),
        ComponentSettings::particleEnsemble(config), progress);
    a.estimator = std::make_unique<PlaneDensityEstimator>(
        a.plane->grid(), ComponentSettings::planeDensityEstimator(config));
  } else {
    a.ensemble = std::make_unique<ParticleEnsemble>(
        ControlledSde(a.model->process(), a.model->grid(), config.getControlDim()),
        ComponentSettings::particleEnsemble(config), progress);
    a.estimator = std::make_unique<DensityEstimator>(a.model->grid(),
                                                     ComponentSettings::densityEstimator(config));
  }
  if (config.getParticleMode() == 2) {
    a.plant = std::make_unique<ParticlePlant>(*a.ensemble, *a.estimator);
    a.controller->setPlant(a.plant.get(), &anyModel(a));
  } else {
    a.controller->setKeepHistory(true);
  }
}

// After the closed loop: the check of the run against its process, or the
// end state of the plant, as a line of the run's summary.
void reportParticles(const FPMPCConfig& config, Assembly& a, ProgressSink& progress,
                     OutputFile::Mode mode) {
  std::ostringstream line;
  if (config.getParticleMode() == 1) {
    EnsembleValidation validation(*a.ensemble, *a.estimator, progress);
    const EnsembleValidation::Summary summary = validation.run(
        0.0, config.getMpcStepsize(), config.getMpcSteps(), a.controller->getAppliedControls(),
        a.controller->getRecordedStates(), config.outputPath(EnsembleValidation::fileName), mode);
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

// The summary's line on the mass h sum_i x_i (hx hy sum_k x_k in the
// plane) of the initial state, for a
// set that states its process or its initial density.
std::optional<std::string> initialMassNote(const FPMPCConfig& config,
                                           const std::vector<double>& x0) {
  if (config.getProcess().empty()) {
    return std::nullopt;
  }
  double sum = 0.0;
  for (const double v : x0) {
    sum += v;
  }
  std::ostringstream line;
  const double weight = config.getDimension() == 2
                            ? PlaneGrid(ComponentSettings::planeGrid(config)).cellArea()
                            : UniformGrid(ComponentSettings::grid(config)).spacing();
  line << "Initial density: mass " << weight * sum << " on the grid";
  return line.str();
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

constexpr const char* coordsFileName = "xCoords.txt";
constexpr const char* yCoordsFileName = "yCoords.txt";
constexpr const char* gridFileName = "grid.txt";

// grid.txt of the plane: one "name<TAB>value" line per property of the
// layout of the state and control lines.
void writeGridLayout(const FPMPCConfig& config, std::ostream& os) {
  os << "dimension\t2" << std::endl;
  os << "nx\t" << config.getStateDim() << std::endl;
  os << "ny\t" << config.getStateDimY() << std::endl;
  os << "state\tnx ny values per line, entry i + nx j at (x_i, y_j): x fastest, the zero "
        "boundary values left out; x_i and y_j are line i + 2 of xCoords.txt and line j + 2 of "
        "yCoords.txt"
     << std::endl;
  os << "control\t"
     << (config.getControlDim() == 2
             ? "2 values per line, u_1 and u_2 on the whole rectangle"
             : "2 nx ny values per line, u_1 at the nx ny points in the order of the state, then "
               "u_2")
     << std::endl;
  if (config.getStateFilesAreArrays()) {
    os << "files\tnpy: trajectory.npy, adjTrajectory.npy, desiredTrajectory.npy and "
          "control.npy, float64 arrays of one record per line of the text file, shape (steps, "
          "ny, nx), the control (steps, 2, ny, nx) or (steps, 2)"
       << std::endl;
  } else {
    os << "files\ttext: trajectory.txt, adjTrajectory.txt, desiredTrajectory.txt and "
          "control.txt, one line per step"
       << std::endl;
  }
}

// "xCoords.txt": the boundary points and the interior grid points; in the
// plane also "yCoords.txt" and "grid.txt".
void writeCoords(const FPMPCConfig& config) {
  OutputFile file(config.outputPath(coordsFileName));
  UniformGrid({config.getXLeft(), config.getLengthX(), config.getStateDim()})
      .writeCoordinates(file.stream());
  file.close();
  if (config.getDimension() != 2) {
    return;
  }
  OutputFile yFile(config.outputPath(yCoordsFileName));
  UniformGrid({config.getYBottom(), config.getLengthY(), config.getStateDimY()})
      .writeCoordinates(yFile.stream());
  yFile.close();
  OutputFile layout(config.outputPath(gridFileName));
  writeGridLayout(config, layout.stream());
  layout.close();
}

// Every file the run writes: the reports, the result files of the loop,
// when gradients are compared their record, and the file of the particle
// ensemble's use.
std::vector<std::string> runFiles(const FPMPCConfig& config) {
  std::vector<std::string> paths;
  for (const char* name :
       {ConfigReport::detailedReportFileName, ConfigReport::valueListFileName, coordsFileName}) {
    paths.push_back(config.outputPath(name));
  }
  if (config.getDimension() == 2) {
    paths.push_back(config.outputPath(yCoordsFileName));
    paths.push_back(config.outputPath(gridFileName));
  }
  const bool arrays = config.getStateFilesAreArrays();
  for (const char* name : MPC::resultFileNames) {
    paths.push_back(config.outputPath(MPC::fileName(name, arrays)));
  }
  if (config.getCompareGradients()) {
    paths.push_back(config.outputPath(HorizonProblem::compareGradientsFileName));
  }
  if (config.getParticleMode() == 1) {
    paths.push_back(config.outputPath(EnsembleValidation::fileName));
  } else if (config.getParticleMode() == 2) {
    paths.push_back(config.outputPath(MPC::fileName(MPC::predictedTrajectoryFileName, arrays)));
  }
  return paths;
}

// What an earlier run into the same folder may have left that this run
// does not write: the state files of the other format, and after a run of
// the plane its grid files (grid.txt tells the figures a run of the plane).
std::vector<std::string> otherRunFiles(const FPMPCConfig& config) {
  std::vector<std::string> paths;
  for (const std::string& name : MPC::otherFormatFileNames(config.getStateFilesAreArrays())) {
    paths.push_back(config.outputPath(name));
  }
  if (config.getDimension() != 2) {
    paths.push_back(config.outputPath(yCoordsFileName));
    paths.push_back(config.outputPath(gridFileName));
  }
  return paths;
}

// The model, the integrator's linear solver and the integrator (of a run's
// Assembly or of a Program::Horizon).
template <class Parts>
void buildModelAndIntegrator(Parts& a, const FPMPCConfig& config, ProgressSink& progress) {
  if (config.getDimension() == 2) {
    a.plane = ModelAssembly::planeModel(config);
    a.odeSolver =
        std::make_unique<AdiIntegrator>(a.plane.get(), ComponentSettings::adiIntegrator(config));
    return;
  }
  a.model = ModelAssembly::model(config);
  switch (config.getOdeMethod()) {
    case 1:
      a.odeSolver =
          std::make_unique<ExplEuler>(a.model.get(), ComponentSettings::explEuler(config));
      break;
    case 2:
      a.odeLesSolver =
          makeLesSolver(config.getLesOdeSolver(), config, "lesOdeSolver", true, progress);
      a.odeSolver = std::make_unique<ImplEuler>(a.model.get(), a.odeLesSolver.get(),
                                                ComponentSettings::implEuler(config));
      break;
    case 3:
      a.odeLesSolver =
          makeLesSolver(config.getLesOdeSolver(), config, "lesOdeSolver", true, progress);
      a.odeSolver = std::make_unique<CrankNicolson>(a.model.get(), a.odeLesSolver.get(),
                                                    ComponentSettings::crankNicolson(config));
      break;
    default:
      invalidCode("odeMethod", config.getOdeMethod());
  }
}

// The initial state and the initial guess of the first step: the example's
// guess, or the first horizon of the control history when there is one.
template <class Parts>
void fillInitialValues(Parts& a, const FPMPCConfig& config,
                       const std::vector<double>& controlHistory) {
  a.state = allocateArray<double>(config.getStatePoints());
  a.control =
      allocateArray<double>(static_cast<long long>(config.getHorizon()) * config.getControlDim());
  if (a.plane) {
    // The plane starts from the reference control of each interval.
    a.plane->initialState(a.state.data());
    const long long m = config.getControlDim();
    for (int k = 0; k < config.getHorizon(); ++k) {
      const double* reference = a.plane->cost().referenceControl(k * config.getMpcStepsize());
      std::copy_n(reference, m, a.control.begin() + k * m);
    }
  } else {
    a.model->initialState(a.state.data());
    std::fill(a.control.begin(), a.control.end(), config.getInitialControl());
  }
  if (!controlHistory.empty()) {
    std::copy_n(controlHistory.begin(), a.control.size(), a.control.begin());
  }
}

// The control history when the set asks for one, read completely. Without
// --initial-control it is the control.txt of the output folder; when that is
// missing, the message says so and names the option.
std::vector<double> readControlHistory(const FPMPCConfig& config) {
  if (!config.getUInitFromFile()) {
    return {};
  }
  const std::string path = config.getInitialControlFile();
  try {
    return ControlHistoryReader(ComponentSettings::controlHistory(config)).read(path);
  } catch (const RunError& e) {
    std::error_code ignored;
    if (path != config.outputPath("control.txt") || std::filesystem::exists(path, ignored)) {
      throw;
    }
    throw RunError(std::string(e.what()) +
                   " (uInitFromFile = 1 starts from the control.txt of the output folder; "
                   "start from an earlier run's with --initial-control FILE)");
  }
}

// The main optimizer of optMethod 1 (projected gradient), 2 (BFGS with the
// optimizer's linear solver) or 3 (L-BFGS-B).
std::unique_ptr<Optimizer> makeOptimizer(Assembly& a, const FPMPCConfig& config,
                                         HorizonProblem& problem, ProgressSink& progress) {
  switch (config.getOptMethod()) {
    case 1:
      return std::make_unique<ProjectedGradient>(
          problem, ComponentSettings::projectedGradient(config), progress);
    case 2:
      a.optLesSolver =
          makeLesSolver(config.getLesOptSolver(), config, "lesOptSolver", false, progress);
      return std::make_unique<BFGS>(problem, *a.optLesSolver, ComponentSettings::bfgs(config),
                                    progress);
    case 3:
      return std::make_unique<LBFGSB>(problem, ComponentSettings::lbfgsb(config), progress);
    default:
      invalidCode("optMethod", config.getOptMethod());
  }
}

// The start of the run's files: every file opened (missing ones created)
// and all truncated together, then the reports written; an interrupt finds
// the folder either as it was or holding this run's files alone.
void startFiles(const FPMPCConfig& config) {
  const auto held = RunProgress::hold();
  OutputFile::startRun(runFiles(config), otherRunFiles(config));
  ConfigReport::write(config);
  writeCoords(config);
  RunProgress::start(config.getMpcSteps());
}

void assembleAndRun(const FPMPCConfig& config, ProgressSink& progress,
                    const Program::Options& options, RunSummary* summary) {
  // Everything that can fail before the first step fails before the first
  // write: the control history is read, every component built and every
  // array allocated, and only then are the files opened, so that a run that
  // cannot start leaves the folder as it was.
  std::vector<double> controlHistory = readControlHistory(config);
  Assembly a;
  buildModelAndIntegrator(a, config, progress);
  // The horizon problem is shared by the main optimizer and the
  // pre-optimizer.
  HorizonProblem::Settings problemSettings = ComponentSettings::horizonProblem(config);
  problemSettings.compareGradients = problemSettings.compareGradients && options.writeFiles;
  a.problem = std::make_unique<HorizonProblem>(anyModel(a), *a.odeSolver, problemSettings);
  a.optimizer = makeOptimizer(a, config, *a.problem, progress);
  if (config.getPreOptimize()) {
    a.preOptimizer = std::make_unique<ProjectedGradient>(
        *a.problem, ComponentSettings::preOptimizer(config), progress);
  }

  fillInitialValues(a, config, {});
  MPC::Settings loopSettings = ComponentSettings::mpc(config);
  loopSettings.writeFiles = options.writeFiles;
  a.controller =
      std::make_unique<MPC>(a.optimizer.get(), a.preOptimizer.get(), loopSettings, progress);
  a.controller->setObserver(options.observer);
  if (config.getUInitFromFile()) {
    a.controller->setControlHistory(std::move(controlHistory));
  }
  buildParticles(config, a, progress);
  a.controller->prepare();

  const std::optional<std::string> massNote = initialMassNote(config, a.state);
  if (options.writeFiles) {
    startFiles(config);
  }
  const SummaryHandover handover(*a.controller, summary);
  a.controller->calc(0.0, a.state.data(), a.control.data());
  if (massNote) {
    a.controller->addSummaryNote(*massNote);
  }
  reportParticles(config, a, progress,
                  options.writeFiles ? OutputFile::Mode::Truncate : OutputFile::Mode::Discard);
}

// The parts of a horizon problem, the initial state and the first guess.
Program::Horizon horizonParts(const FPMPCConfig& config, ProgressSink& progress,
                              const std::vector<double>& controlHistory) {
  Program::Horizon h;
  buildModelAndIntegrator(h, config, progress);
  // No comparison record: nothing is written.
  HorizonProblem::Settings settings = ComponentSettings::horizonProblem(config);
  settings.compareGradients = false;
  h.problem = std::make_unique<HorizonProblem>(anyModel(h), *h.odeSolver, settings);
  fillInitialValues(h, config, controlHistory);
  return h;
}

int assembleAndCheckGradient(const FPMPCConfig& config, ProgressSink& progress) {
  // The check writes no file.
  Program::Horizon a = horizonParts(config, progress, readControlHistory(config));
  a.problem->start(0.0, a.state.data());
  GradientCheck check(*a.problem);
  const GradientCheck::Result result = check.run(a.control.data());
  GradientCheck::print(result, std::cout);
  if (!result.consistent) {
    std::ostringstream order;
    order << std::fixed << std::setprecision(2) << result.observedOrder;
    std::cerr << "fpmpc: the gradient is not the derivative of the cost: its Taylor remainder "
                 "falls with order "
              << order.str() << ", 2 expected";
    // The adjoint gradient is that of the continuous problem, not of the
    // discrete cost: order 1 is what it shows.
    if (!config.getExactGradient() && std::lround(result.observedOrder) == 1) {
      std::cerr << " (the adjoint gradient, exactGradient = 0, is expected to show order 1; "
                   "--set exactGradient=1 checks the exact derivative of the discrete cost)";
    }
    std::cerr << std::endl;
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

int Program::run(const FPMPCConfig& config, ProgressSink& progress, RunSummary* summary) {
  return guarded([&] {
    assembleAndRun(config, progress, {}, summary);
    return 0;
  });
}

void Program::runOrThrow(const FPMPCConfig& config, ProgressSink& progress, const Options& options,
                         RunSummary* summary) {
  const std::string vectorPathProblem = vectorPathSettingProblem();
  if (!vectorPathProblem.empty()) {
    throw std::invalid_argument(vectorPathProblem);
  }
  const int outputFailuresBefore = OutputFile::failureCount();
  assembleAndRun(config, progress, options, summary);
  if (OutputFile::failureCount() > outputFailuresBefore) {
    throw RunError("fpmpc: a result file could not be completed (see the line before)");
  }
}

Program::Horizon::Horizon() = default;
Program::Horizon::Horizon(Horizon&&) noexcept = default;
Program::Horizon& Program::Horizon::operator=(Horizon&&) noexcept = default;
Program::Horizon::~Horizon() = default;

Program::Horizon Program::horizonProblem(const FPMPCConfig& config, ProgressSink& progress) {
  return horizonParts(config, progress, readControlHistory(config));
}

int Program::checkGradient(const FPMPCConfig& config, ProgressSink& progress) {
  return guarded([&] { return assembleAndCheckGradient(config, progress); });
}
