#pragma once

#include <memory>

#include "common/optimizeroutcome.h"
#include "optim/linesearch.h"

class ControlSpace;
class ProgressSink;

// The line search of a rule with the constants of the optimizer that uses
// it (the projected gradient method or BFGS; each rule keeps one set of
// constants for each).
std::unique_ptr<LineSearch> makeLineSearch(LineSearchRule rule, OptimizerMethod method,
                                           const ControlSpace& space, ProgressSink& progress);
