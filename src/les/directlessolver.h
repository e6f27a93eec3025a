#pragma once

#include "les/lessolver.h"

// Base of factorising solvers; the program has none yet.
class DirectLesSolver : public LesSolver {
 public:
  DirectLesSolver() = default;
  ~DirectLesSolver() override = default;
};
