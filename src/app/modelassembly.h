#pragma once

#include <memory>

#include "model/upwindscheme.h"

class FPMPCConfig;
class FokkerPlanck1D;
class Process;

// The model a parameter set describes: the process of its example on its
// grid, discretised by the upwind-biased scheme, with its cost.
class ModelAssembly {
 public:
  // The process of example 1, 2 or 3 with the set's mu and sigma; throws
  // std::invalid_argument for another example number.
  static std::shared_ptr<const Process> process(const FPMPCConfig& config);
  static std::unique_ptr<FokkerPlanck1D> model(const FPMPCConfig& config);
  // The same with other settings of the scheme (a benchmark's vector path).
  static std::unique_ptr<FokkerPlanck1D> model(const FPMPCConfig& config,
                                               const UpwindScheme::Settings& scheme);
};
