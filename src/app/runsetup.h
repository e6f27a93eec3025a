#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/commandline.h"
#include "config/configfile.h"
#include "config/fpmpcconfig.h"

class ConfigBuilder;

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

  // The pieces of build, for a caller with sources of its own. The number
  // of example `text` (1 when it is none, with the problem; `origin` names
  // where it was given, "--example 4").
  static int exampleNumber(const std::string& text, const std::string& origin,
                           std::vector<std::string>& problems);
  // The settings of the parameter file at path, read as --config reads it:
  // a regular file or a pipe with a writer, at most 1 MiB.
  static void applyFile(ConfigBuilder& builder, const std::string& path,
                        std::vector<std::string>& problems);
  // The settings of the text of a parameter file; `name` is how messages
  // name the file.
  static void applyText(ConfigBuilder& builder, std::string_view text, const std::string& name,
                        std::vector<std::string>& problems);
  // The settings of a file's contents as read, and its problems.
  static void apply(ConfigBuilder& builder, ConfigFile::Contents contents,
                    std::vector<std::string>& problems);
  // The set the builder holds with the problems of its sources, those of
  // the builder, and, only when there are none, those of the whole set.
  static Result finish(const ConfigBuilder& builder, std::vector<std::string> problems);
};
