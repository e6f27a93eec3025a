#include "app/modelassembly.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "app/componentsettings.h"
#include "config/fpmpcconfig.h"
#include "model/additivelycontrolledgbm.h"
#include "model/changcooperscheme.h"
#include "model/fokkerplanck1d.h"
#include "model/growthcontrolledgbm.h"
#include "model/ornsteinuhlenbeckprocess.h"
#include "model/uniformgrid.h"
#include "model/upwindscheme.h"

std::shared_ptr<const Process> ModelAssembly::process(const FPMPCConfig& config) {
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
      throw std::invalid_argument("fpmpc: no process for example " +
                                  std::to_string(config.getExampleNo()));
  }
}

std::unique_ptr<SpaceDiscretisation> ModelAssembly::scheme(const FPMPCConfig& config,
                                                           const Process& process,
                                                           const UniformGrid& grid,
                                                           VectorPath path) {
  switch (config.getScheme()) {
    case 1: {
      UpwindScheme::Settings settings = ComponentSettings::upwindScheme(config);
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
  std::unique_ptr<SpaceDiscretisation> discretisation = scheme(config, *p, *grid, path);
  return std::make_unique<FokkerPlanck1D>(std::move(p), std::move(grid), std::move(discretisation),
                                          ComponentSettings::cost(config),
                                          ComponentSettings::model(config));
}
