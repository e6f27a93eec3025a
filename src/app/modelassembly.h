#pragma once

#include <memory>

#include "common/vectorpath.h"

class FPMPCConfig;
class FokkerPlanck1D;
class FokkerPlanck2D;
class PlaneProcess;
class Process;
class SpaceDiscretisation;
class UniformGrid;

// The model a parameter set describes: the process it states by formulas or
// that of its example, on its grid, discretised by the set's scheme (1 the
// upwind-biased scheme, 2 the Chang-Cooper scheme), with its cost; in
// dimension 2 the plane's process on the rectangle, discretised by the
// Chang-Cooper flux in both directions and swept by sweepThreads threads.
class ModelAssembly {
 public:
  // The process the formulas of the set state (ExpressionProcess), or else
  // that of example 1, 2 or 3 with the set's mu and sigma; started from the
  // set's initial values when it has them (RestartedProcess). Throws
  // std::invalid_argument for another example number, ExpressionError for
  // a formula that does not compile.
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
  // The process the plane's formulas of the set state
  // (PlaneExpressionProcess), or else that of planeProcess 1 or 2
  // (std::invalid_argument otherwise). Throws ExpressionError for a formula
  // that does not compile.
  static std::shared_ptr<const PlaneProcess> planeProcess(const FPMPCConfig& config);
  static std::unique_ptr<FokkerPlanck2D> planeModel(const FPMPCConfig& config);
};
