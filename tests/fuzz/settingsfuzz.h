#pragma once

// What the fuzz targets of the parameter files share: the parameter set built
// from a file's settings as --config builds it, and the findings every reader
// of outside input has in common.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/configbuilder.h"
#include "config/configfile.h"
#include "config/fpmpcconfig.h"
#include "config/parametertable.h"

namespace fpmpcfuzz {

[[noreturn]] inline void finding(const char* what, std::string_view detail) {
  std::fprintf(stderr, "finding: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Every message is one line, and short whatever the input holds: a token it
// quotes is cut.
inline void requireShortLines(const std::vector<std::string>& messages) {
  for (const std::string& message : messages) {
    if (message.find('\n') != std::string::npos || message.size() > 400) {
      finding("message not one short line", message.substr(0, 2000));
    }
  }
}

struct Built {
  FPMPCConfig config = ParameterTable::exampleSet(1);
  // No problem in the file nor in the set built from it.
  bool accepted = false;
};

// The set of example 1 with the file's settings applied in order.
inline Built buildFrom(const ConfigFile::Contents& contents) {
  requireShortLines(contents.problems);
  ConfigBuilder builder(1);
  for (const Setting& setting : contents.settings) {
    builder.set(setting);
  }
  const std::vector<std::string> problems = builder.problems();
  requireShortLines(problems);
  Built built;
  built.config = builder.build();
  built.accepted = contents.problems.empty() && problems.empty();
  return built;
}

}  // namespace fpmpcfuzz
