#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

// The command line of fpmpc, parsed by CLI11. Parsing only collects what was
// asked for; the values are read and checked by RunSetup.
class CommandLine {
 public:
  struct Request {
    std::optional<std::string> example;         // --example N
    std::optional<std::string> configFile;      // --config FILE
    std::vector<std::string> settings;          // every --set NAME=VALUE, in order
    std::optional<std::string> outputFolder;    // --output-dir DIR
    std::optional<std::string> initialControl;  // --initial-control FILE
    std::optional<std::string> initialDensity;  // --initial-density FILE[:LINE]
    bool validate = false;                      // --validate
    bool stochasticPlant = false;               // --stochastic-plant
    bool printConfig = false;                   // --print-config
    bool checkGradient = false;                 // --check-gradient
    bool quiet = false;                         // --quiet
    bool verbose = false;                       // --verbose
  };

  // The exit statuses of the program.
  static constexpr int success = 0;
  static constexpr int runFailed = 1;
  static constexpr int badInput = 2;

  // The request of the arguments, or the exit status when they asked for
  // the help or the version (written to `out`, status 0) or are not a
  // usable command line (one line on `err`, status 2).
  static std::variant<Request, int> parse(int argc, const char* const* argv, std::ostream& out,
                                          std::ostream& err);

  // The part of --help that lists every parameter by group: its type, the
  // values allowed, its default and its meaning.
  static std::string parameterHelp();
};
