#pragma once

#include <memory>

#include "model/upwindscheme.h"

class FPMPCConfig;
class FokkerPlanck1D;
class FokkerPlanck2D;
class PlaneProcess;
class Process;

// The model a parameter set describes: the process it states by formulas or
// that of its example, on its grid, discretised by the upwind-biased scheme,
// with its cost; in dimension 2 the plane's process on the rectangle,
// discretised by the Chang-Cooper flux in both directions and swept by
// sweepThreads threads.
class ModelAssembly {
 public:
  // The process the formulas of the set state (ExpressionProcess), or else
  // that of example 1, 2 or 3 with the set's mu and sigma; started from the
  // set's initial values when it has them (RestartedProcess). Throws
  // std::invalid_argument for another example number, ExpressionError for
  // a formula that does not compile.
  static std::shared_ptr<const Process> process(const FPMPCConfig& config);
  static std::unique_ptr<FokkerPlanck1D> model(const FPMPCConfig& config);
  // The same with other settings of the scheme (a benchmark's vector path).
  static std::unique_ptr<FokkerPlanck1D> model(const FPMPCConfig& config,
                                               const UpwindScheme::Settings& scheme);
  // The process the plane's formulas of the set state
  // (PlaneExpressionProcess), or else that of planeProcess 1 or 2
  // (std::invalid_argument otherwise). Throws ExpressionError for a formula
  // that does not compile.
  static std::shared_ptr<const PlaneProcess> planeProcess(const FPMPCConfig& config);
  static std::unique_ptr<FokkerPlanck2D> planeModel(const FPMPCConfig& config);
};
