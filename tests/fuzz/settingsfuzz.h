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
#include "config/processentries.h"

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

inline std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// A formula, constant or the initial values that a source states as `value`
// (the text of a value list line, or of a TOML value) must be what the set
// holds: the formula's text with its tabs and line breaks as blanks (so that
// it stays one line of config.txt), the constant's number, as many initial
// values as the line has numbers.
inline void requireEntry(const ProcessEntries& entries, const std::string& name,
                         const std::string& value, std::string_view text) {
  if (ProcessEntries::find(name) != nullptr) {
    std::string expected = value;
    for (char& c : expected) {
      c = c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
    }
    const std::string* formula = entries.formula(name);
    if (formula == nullptr || *formula != expected) {
      finding("accepted formula differs from the file", text);
    }
    return;
  }
  if (name == ProcessEntries::initialValuesName) {
    std::size_t count = 0;
    bool inNumber = false;
    for (const char c : value) {
      const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
      count += !blank && !inNumber ? 1 : 0;
      inNumber = !blank;
    }
    if (entries.initialValues().size() != count) {
      finding("accepted initial values differ from the file", text);
    }
    return;
  }
  const std::string constant = name.substr(ProcessEntries::constantsPrefix.size());
  const auto found = entries.constants().find(constant);
  char* end = nullptr;
  const std::string number(trimmed(value));
  const double expected = std::strtod(number.c_str(), &end);
  if (found == entries.constants().end() || found->second != expected) {
    finding("accepted constant differs from the file", text);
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
