#include "app/commandline.h"

#include <CLI/CLI.hpp>
#include <sstream>

#include "common/messagetext.h"
#include "config/parameter.h"
#include "config/parametertable.h"

#ifndef FPMPC_VERSION
#error "FPMPC_VERSION must name the project version"
#endif

namespace {

// `text` broken into lines of at most `width` characters, each indented.
std::string wrapped(const std::string& text, std::size_t indent, std::size_t width) {
  std::istringstream words(text);
  std::string result;
  std::string line;
  for (std::string word; words >> word;) {
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      result += std::string(indent, ' ') + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) {
    result += std::string(indent, ' ') + line + "\n";
  }
  return result;
}

std::string defaultsText(const Parameter& row) {
  if (row.defaults.derived != nullptr) {
    return "derived (see below)";
  }
  const std::string first = row.defaultText(1);
  if (row.defaultText(2) == first && row.defaultText(3) == first) {
    return first;
  }
  return first + ", " + row.defaultText(2) + ", " + row.defaultText(3) + " in examples 1, 2, 3";
}

const char* const kDescription =
    "fpmpc steers a probability density by model predictive control: the Fokker-Planck equation "
    "of a controlled diffusion on an interval, optimised over a receding horizon. Without options "
    "it runs example 1 and writes its files into the working directory. The parameters come from "
    "the example's set, then the file of --config, then each --set from left to right; "
    "config.txt and config-detailed.txt report what the run used. Exit status: 0 the run "
    "completed, 1 it failed, 2 a bad command line or parameter set (nothing is written).";

}  // namespace

std::variant<CommandLine::Request, int> CommandLine::parse(int argc, const char* const* argv,
                                                           std::ostream& out, std::ostream& err) {
  Request request;
  CLI::App app(kDescription, "fpmpc");
  app.get_formatter()->column_width(30);
  app.add_option("-e,--example", request.example,
                 "Start from the parameter set of example 1, 2 or 3 (default 1)")
      ->type_name("N");
  app.add_option("-c,--config", request.configFile,
                 "Read parameters from FILE: a TOML file of NAME = VALUE lines, at the top or in "
                 "the tables named after the groups below, or the config.txt of an earlier run")
      ->type_name("FILE");
  app.add_option("-s,--set", request.settings,
                 "Set one parameter; repeatable, applied from left to right after the file; "
                 "booleans as 0, 1, true or false")
      ->type_name("NAME=VALUE");
  app.add_option("-o,--output-dir", request.outputFolder,
                 "Write every file into DIR, created with its parents when missing (default: "
                 "the working directory)")
      ->type_name("DIR");
  app.add_option("--initial-control", request.initialControl,
                 "Take the initial control guess from the control history FILE (sets "
                 "uInitFromFile)")
      ->type_name("FILE");
  auto* validate = app.add_flag(
      "--validate", request.validate,
      "After the run, drive sample paths of the example's stochastic process by its controls "
      "and compare them with its density at every sampling instant (validation.txt; sets "
      "particleMode=1)");
  app.add_flag("--stochastic-plant", request.stochasticPlant,
               "Run the closed loop on sample paths of the stochastic process: their estimated "
               "density is the state of every step, the model's prediction goes to "
               "predictedTrajectory.txt (sets particleMode=2)")
      ->excludes(validate);
  app.add_flag("--print-config", request.printConfig,
               "Print the detailed report of the resulting parameter set and exit without "
               "running or writing anything");
  app.add_flag("--check-gradient", request.checkGradient,
               "Check the gradient against the cost instead of running: the Taylor remainders "
               "|J(u + eps d) - J(u) - eps <g, d>| for eps = 1e-1 .. 1e-6 at the first step's "
               "initial guess and a random direction, and their order; exit status 0 when it is "
               "near 2, 1 otherwise. Writes no file");
  app.add_flag("-q,--quiet", request.quiet, "Print no progress lines");
  app.set_version_flag("--version", std::string("fpmpc ") + FPMPC_VERSION);
  app.footer(parameterHelp());

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return success;
  } catch (const CLI::CallForVersion& e) {
    out << e.what() << std::endl;
    return success;
  } catch (const CLI::ParseError& e) {
    err << "fpmpc: " << shortenedForMessage(e.what(), 200) << " (see fpmpc --help)" << std::endl;
    return badInput;
  }
  return request;
}

std::string CommandLine::parameterHelp() {
  std::string text =
      "Parameters, by group (the table of the group in a TOML file). Each line gives the name, "
      "the type, the values allowed and the default:\n";
  int group = 0;
  for (const Parameter& row : ParameterTable::rows()) {
    if (row.group != group) {
      group = row.group;
      text += std::string("\n[") + ParameterTable::groupName(group) + "]\n";
    }
    text += std::string("  ") + row.name + " (" + row.typeName() + "): " + row.allowedText() +
            "; default " + defaultsText(row) + "\n";
    text += wrapped(row.meaning, 6, 100);
  }
  return text;
}
