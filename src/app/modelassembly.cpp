/*
 * Turns a parameter set into the model a run works on. In one dimension the process comes first,
 * then the grid, then the scheme built on both, and all three are handed to one FokkerPlanck1D
 * together with its cost and settings. In the plane the process, the grid and a thread pool go
 * straight into a FokkerPlanck2D, with no separate scheme object. Nothing is kept between calls,
 * so each call builds fresh objects.
 */
#include "app/modelassembly.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/componentsettings.h"
#include "common/linepool.h"
#include "config/fpmpcconfig.h"
#include "model/additivelycontrolledgbm.h"
#include "model/changcooperscheme.h"
#include "model/expressionprocess.h"
#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck2d.h"
#include "model/growthcontrolledgbm.h"
#include "model/ornsteinuhlenbeckprocess.h"
#include "model/planeexpressionprocess.h"
#include "model/planeornsteinuhlenbeck.h"
#include "model/predatorpreyprocess.h"
#include "model/restartedprocess.h"
#include "model/uniformgrid.h"
#include "model/upwindscheme.h"

namespace {

std::shared_ptr<const Process> exampleProcess(const FPMPCConfig& config) {
  const double mu = config.getMu();
  const double sigma = config.getSigma();
  switch (config.getExampleNo()) {
    case 1:
      return std::make_shared<OrnsteinUhlenbeckProcess>(mu, sigma);
    case 2:
      return std::make_shared<GrowthControlledGbm>(mu, sigma);
    case 3:
      return std::make_shared<AdditivelyControlledGbm>(mu, sigma);
    default:
      // The throw keeps a null process from leaving this function: model() dereferences the result
      // without a test.
      throw std::invalid_argument("fpmpc: no process for example " +
                                  std::to_string(config.getExampleNo()));
  }
}

std::shared_ptr<const Process> statedProcess(const FPMPCConfig& config) {
  const ProcessEntries& entries = config.getProcess();
  // formula() gives a null pointer for a key the set does not state; it becomes an empty string
  // here, so that every slot of Formulas is filled whatever the set contains.
  const auto text = [&](const char* key) {
    const std::string* formula = entries.formula(key);
    return formula != nullptr ? *formula : std::string();
  };
  const ExpressionProcess::Formulas formulas{text("drift"),          text("controlDrift"),
                                             text("diffusion"),      text("initialDensity"),
                                             text("desiredDensity"), entries.constants()};
  const double xLeft = config.getXLeft();
  // Eight cells per grid interval, but at least 8192. With stateDim = 500 the product is 8 * 501 =
  // 4008, so 8192 holds; with stateDim = 2000 it is 16008 and wins. The memory estimate counts its
  // table for the initial law by the same rule, so the two have to change together.
  const int cells = std::max(8192, 8 * (config.getStateDim() + 1));
  return std::make_shared<ExpressionProcess>(
      formulas, ExpressionProcess::Settings{xLeft, xLeft + config.getLengthX(), cells});
}

}  // namespace

std::shared_ptr<const Process> ModelAssembly::process(const FPMPCConfig& config) {
  const ProcessEntries& entries = config.getProcess();
  std::shared_ptr<const Process> p =
      entries.statesProcess() ? statedProcess(config) : exampleProcess(config);
  // Initial values are laid over the finished process, so they work alike for a process stated by
  // formulas and for an example.
  if (entries.initialValues().empty()) {
    return p;
  }
  const double xLeft = config.getXLeft();
  return std::make_shared<RestartedProcess>(std::move(p), xLeft, xLeft + config.getLengthX(),
                                            entries.initialValues());
}

std::unique_ptr<SpaceDiscretisation> ModelAssembly::scheme(const FPMPCConfig& config,
                                                           const Process& process,
                                                           const UniformGrid& grid,
                                                           VectorPath path) {
  switch (config.getScheme()) {
    case 1: {
      UpwindScheme::Settings settings = ComponentSettings::upwindScheme(config);
      // The caller's path overrides the one in the settings, so two models of the same set can
      // differ in their loops alone.
      settings.vectorPath = path;
      return std::make_unique<UpwindScheme>(process, grid, settings);
    }
    case 2: {
      ChangCooperScheme::Settings settings = ComponentSettings::changCooperScheme(config);
      settings.vectorPath = path;
      return std::make_unique<ChangCooperScheme>(process, grid, settings);
    }
    default:
      throw std::invalid_argument("fpmpc: no discretisation for scheme " +
                                  std::to_string(config.getScheme()));
  }
}

std::unique_ptr<FokkerPlanck1D> ModelAssembly::model(const FPMPCConfig& config) {
  return model(config, defaultVectorPath());
}

std::unique_ptr<FokkerPlanck1D> ModelAssembly::model(const FPMPCConfig& config, VectorPath path) {
  std::shared_ptr<const Process> p = process(config);
  auto grid = std::make_shared<const UniformGrid>(ComponentSettings::grid(config));
  // The scheme reads *p and *grid, so it has to be built before the two pointers are moved into
  // the model below, which leaves them empty.
  std::unique_ptr<SpaceDiscretisation> discretisation = scheme(config, *p, *grid, path);
  return std::make_unique<FokkerPlanck1D>(std::move(p), std::move(grid), std::move(discretisation),
                                          ComponentSettings::cost(config),
                                          ComponentSettings::model(config));
}

std::shared_ptr<const PlaneProcess> ModelAssembly::planeProcess(const FPMPCConfig& config) {
  const ProcessEntries& entries = config.getProcess();
  if (entries.statesProcess()) {
    const auto text = [&](const char* key) {
      const std::string* formula = entries.formula(key);
      return formula != nullptr ? *formula : std::string();
    };
    // In a controlDrift key the first digit is the direction and the second the control:
    // controlDrift12 is the gain of the second control in the x direction. The four go in row by
    // row; a swapped pair would still compile but act on the wrong axis.
    const PlaneExpressionProcess::Formulas formulas{
        {text("drift1"), text("drift2")},
        {text("controlDrift11"), text("controlDrift12"), text("controlDrift21"),
         text("controlDrift22")},
        {text("diffusion1"), text("diffusion2")},
        text("initialDensity"),
        text("desiredDensity"),
        entries.constants()};
    // One count serves both axes, so the finer one decides: two cells per grid interval, at least
    // 512. With stateDim = 300 and stateDimY = 100 the candidates are 512, 602 and 202, and 602 is
    // taken.
    const int cells =
        std::max({512, 2 * (config.getStateDim() + 1), 2 * (config.getStateDimY() + 1)});
    return std::make_shared<PlaneExpressionProcess>(
        formulas, PlaneExpressionProcess::Settings{
                      config.getXLeft(), config.getXLeft() + config.getLengthX(),
                      config.getYBottom(), config.getYBottom() + config.getLengthY(), cells});
  }
  switch (config.getPlaneProcess()) {
    case 1:
      // Unlike the one-dimensional examples, which take mu and sigma from the set, the built-in
      // plane processes run with their default settings; only their number comes from the set.
      return std::make_shared<PlaneOrnsteinUhlenbeck>(PlaneOrnsteinUhlenbeck::Settings{});
    case 2:
      return std::make_shared<PredatorPreyProcess>(PredatorPreyProcess::Settings{});
    default:
      throw std::invalid_argument("fpmpc: no plane process " +
                                  std::to_string(config.getPlaneProcess()));
  }
}

// The pool is made here with the set's sweepThreads and handed to this model alone, so two models
// never share one.
std::unique_ptr<FokkerPlanck2D> ModelAssembly::planeModel(const FPMPCConfig& config) {
  return std::make_unique<FokkerPlanck2D>(
      planeProcess(config), std::make_shared<const PlaneGrid>(ComponentSettings::planeGrid(config)),
      std::make_shared<LinePool>(config.getSweepThreads()), ComponentSettings::planeCost(config),
      ComponentSettings::planeModel(config));
}
