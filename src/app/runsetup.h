#pragma once

#include <string>
#include <vector>

#include "app/commandline.h"
#include "config/fpmpcconfig.h"

// The parameter set a command line asks for, checked whole before anything
// is written: the example's set, the file, the settings in order; then every
// value against its range, the values against each other, the memory the run
// needs against the machine's, and the step of explicit Euler against its
// stability limit.
class RunSetup {
 public:
  struct Result {
    FPMPCConfig config;
    // One line per problem; the set may be used only when there are none.
    std::vector<std::string> problems;
  };

  static Result build(const CommandLine::Request& request);
};
