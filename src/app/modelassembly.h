#pragma once

#include <memory>

#include "common/vectorpath.h"

class FPMPCConfig;
class FokkerPlanck1D;
class Process;
class SpaceDiscretisation;
class UniformGrid;

// The model a parameter set describes: the process of its example on its
// grid, discretised by the set's scheme (1 the upwind-biased scheme, 2 the
// Chang-Cooper scheme), with its cost.
class ModelAssembly {
 public:
  // The process of example 1, 2 or 3 with the set's mu and sigma; throws
  // std::invalid_argument for another example number.
  static std::shared_ptr<const Process> process(const FPMPCConfig& config);
  // The set's discretisation of `process` on `grid`, its loops on `path`;
  // throws std::invalid_argument for another scheme number.
  static std::unique_ptr<SpaceDiscretisation> scheme(const FPMPCConfig& config,
                                                     const Process& process,
                                                     const UniformGrid& grid,
                                                     VectorPath path = defaultVectorPath());
  static std::unique_ptr<FokkerPlanck1D> model(const FPMPCConfig& config);
  // The same with the scheme's loops on another vector path (a benchmark's).
  static std::unique_ptr<FokkerPlanck1D> model(const FPMPCConfig& config, VectorPath path);
};
