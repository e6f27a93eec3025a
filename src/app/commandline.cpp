/*
 * Turns the command line into a Request, or into an exit status when there is nothing to run.
 * parse() binds each option to a field of the Request and lets CLI11 fill them; help and version
 * end with success on `out`, errors with badInput on `err`. Settings that parsed are then checked
 * for blanks around the equals sign, but their parameter names are not looked up here. The help is
 * assembled from the option formatter and the parameter tables, both broken into lines by
 * wrapped().
 */
#include "app/commandline.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include "common/messagetext.h"
#include "config/parameter.h"
#include "config/parametertable.h"
#include "config/processentries.h"

#ifndef FPMPC_VERSION
#error "FPMPC_VERSION must name the project version"
#endif

namespace {

// The width of --help: every line fits 80 columns.
constexpr std::size_t kHelpWidth = 80;
// The column of the options' descriptions.
constexpr std::size_t kOptionColumn = 30;

// `text` broken into lines of at most `width` characters: the first indented
// by `firstIndent`, the others by `indent`.
std::string wrapped(const std::string& text, std::size_t firstIndent, std::size_t indent,
                    std::size_t width) {
  // Reading by words collapses any run of blanks or line breaks in the text to a single blank.
  std::istringstream words(text);
  std::string result;
  std::string line;
  std::size_t lineIndent = firstIndent;
  for (std::string word; words >> word;) {
    // The 1 is the blank before the word. At indent 30 a line of 45 characters still takes a word
    // of 4 (30 + 45 + 1 + 4 = 80), but not one of 5. A word longer than the width is not split: an
    // empty line accepts it whole.
    if (!line.empty() && lineIndent + line.size() + 1 + word.size() > width) {
      result += std::string(lineIndent, ' ') + line + "\n";
      line.clear();
      lineIndent = indent;
    }
    line += (line.empty() ? "" : " ") + word;
  }
  // The last line is still pending after the loop; text without words gives an empty result.
  if (!line.empty()) {
    result += std::string(lineIndent, ' ') + line + "\n";
  }
  return result;
}

// --help in 80 columns: the usage line, the description, the options with
// their descriptions in a column of their own, then the parameters.
class HelpFormatter : public CLI::Formatter {
 public:
  // CLI11 would print the description before the usage line. It is left empty here because
  // make_usage adds it after that line, wrapped.
  std::string make_description(const CLI::App*) const override { return ""; }
  std::string make_usage(const CLI::App* app, std::string name) const override {
    return CLI::Formatter::make_usage(app, std::move(name)) + "\n" +
           wrapped(app->get_description(), 0, 0, kHelpWidth);
  }
  std::string make_option(const CLI::Option* opt, bool positional) const override {
    const std::string left = "  " + make_option_name(opt, positional) + make_option_opts(opt);
    const std::string text =
        wrapped(make_option_desc(opt), kOptionColumn, kOptionColumn, kHelpWidth);
    // At least one blank must separate the names from the description, so names of 30 characters
    // or more get a line of their own.
    if (left.size() + 1 > kOptionColumn) {
      return left + "\n" + text;
    }
    // The text begins with 30 blanks; cutting as many as the names take keeps the column: after
    // names of 12 characters 18 blanks remain. This needs a description, as an empty text has
    // nothing to cut and substr would throw.
    return left + text.substr(left.size());
  }
};

std::string defaultsText(const Parameter& row) {
  // Asked first, since a derived default has no fixed text to compare between the examples.
  if (row.defaults.derived != nullptr) {
    return "derived (see below)";
  }
  const std::string first = row.defaultText(1);
  // Compared as printed: one value stands for all three examples when their texts agree, otherwise
  // the three are listed in order.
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

// Every name of the options of `app`, as written on the command line.
std::vector<std::string> optionNames(const CLI::App& app) {
  // CLI11 keeps the names without dashes. They are put back so that the nearest name is sought
  // among words written as the user writes them.
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      names.push_back("--" + name);
    }
    for (const std::string& name : option->get_snames()) {
      names.push_back("-" + name);
    }
  }
  return names;
}

// The line for an argument that looks like an option but is none: a
// parameter's name written as an option, or the nearest option.
std::string unknownOptionLine(const CLI::App& app, const std::string& argument) {
  const std::size_t equals = argument.find('=');
  // Without '=' the position is npos and the whole argument is taken. --exactGradient=1 gives the
  // name exactGradient and the advice --set exactGradient=1; without a value the advice ends in
  // =VALUE.
  const std::string written = argument.substr(0, equals);
  const std::size_t start = written.find_first_not_of('-');
  // An argument of dashes alone leaves an empty name.
  const std::string bare = start == std::string::npos ? "" : written.substr(start);
  const std::string shown = shortenedForMessage(written, quotedTokenLength);
  if (ParameterTable::find(bare) != nullptr) {
    const std::string value =
        equals == std::string::npos
            ? "VALUE"
            : shortenedForMessage(argument.substr(equals + 1), quotedTokenLength);
    return "fpmpc: unknown option " + shown + "; " + bare + " is a parameter: --set " + bare + "=" +
           value;
  }
  // The search uses the full written text, dashes included; only the text shown is shortened.
  return "fpmpc: unknown option " + shown + "; did you mean " +
         ParameterTable::nearestOf(written, optionNames(app)) + "?";
}

// The first argument of argv that CLI11 left over and that starts with '-'.
std::optional<std::string> leftOverOption(const CLI::App& app, int argc, const char* const* argv) {
  const std::vector<std::string> left = app.remaining();
  // Walks argv rather than the leftovers, so the first culprit in the order typed is reported. A
  // lone "-" and the separator "--" do not count as options.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.size() > 1 && argument[0] == '-' && argument != "--" &&
        std::find(left.begin(), left.end(), argument) != left.end()) {
      return argument;
    }
  }
  return std::nullopt;
}

// The words of --set NAME = VALUE (or NAME= VALUE, NAME =VALUE), which the
// shell hands over as separate arguments, joined; nothing when every
// setting is one word.
std::optional<std::string> splitSetting(const std::vector<std::string>& settings) {
  const auto hasEquals = [](const std::string& w) { return w.find('=') != std::string::npos; };
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const std::string& w = settings[i];
    // A neighbour counts as a loose name or value only if it has no '=' itself. So the words "a="
    // and "b=2" are two settings, the first with an empty value, and not a split one.
    const bool before = i > 0 && !hasEquals(settings[i - 1]);
    const bool after = i + 1 < settings.size() && !hasEquals(settings[i + 1]);
    // Three words: "a", "=", "1".
    if (w == "=" && before && after) {
      return settings[i - 1] + " = " + settings[i + 1];
    }
    // Two words with the sign on the second: "a", "=1".
    if (w.size() > 1 && w.front() == '=' && before) {
      return settings[i - 1] + " " + w;
    }
    // Two words with the sign on the first: "a=", "1". The '=' must be the only one, so "a=b=" is
    // taken as a complete setting.
    if (w.size() > 1 && w.back() == '=' && w.find('=') == w.size() - 1 && after) {
      return w + " " + settings[i + 1];
    }
  }
  return std::nullopt;
}

// Makes the advice from the words shown: "a = 1" becomes "a=1".
std::string withoutBlanks(const std::string& text) {
  std::string joined;
  for (const char c : text) {
    if (c != ' ') {
      joined += c;
    }
  }
  return joined;
}

}  // namespace

std::variant<CommandLine::Request, int> CommandLine::parse(int argc, const char* const* argv,
                                                           std::ostream& out, std::ostream& err) {
  // The options below hold references to its fields, so it must exist before them and stay in
  // place until app.parse() has run; fields of options not given keep their defaults.
  Request request;
  CLI::App app(kDescription, "fpmpc");
  app.formatter(std::make_shared<HelpFormatter>());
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
  app.add_option("--initial-density", request.initialDensity,
                 "Start from the density of line LINE (default: the last) of FILE, a "
                 "trajectory.txt of an earlier run on the same grid, instead of the initial "
                 "density of the process")
      ->type_name("FILE[:LINE]");
  // The pointer is kept for the exclusion below: the two flags set particleMode to different
  // values, so they cannot be given together.
  auto* validate = app.add_flag(
      "--validate", request.validate,
      "After the run, drive sample paths of the run's stochastic process by its controls "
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
  auto* quiet = app.add_flag("-q,--quiet", request.quiet,
                             "Print only the summary at the end, none of the optimizers' "
                             "progress lines (a terminal on standard error still shows the "
                             "progress line)");
  app.add_flag("-v,--verbose", request.verbose,
               "Print the optimizers' progress lines also on a terminal (into a file or pipe "
               "they are printed without it)")
      ->excludes(quiet);
  app.set_version_flag("--version", std::string("fpmpc ") + FPMPC_VERSION);
  // The footer is built on each call, also when no help is asked for.
  app.footer(parameterHelp());

  // The order of the handlers matters: the help, version and leftover-argument exceptions all
  // derive from ParseError, so the general handler must be last or it would report --help as an
  // error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return success;
  } catch (const CLI::CallForVersion& e) {
    out << e.what() << std::endl;
    return success;
  } catch (const CLI::ExtrasError& e) {
    // Leftovers that do not look like options, such as a stray word, give no option here and are
    // reported with CLI11's own message, cut to 200 characters.
    const std::optional<std::string> option = leftOverOption(app, argc, argv);
    err << (option ? unknownOptionLine(app, *option)
                   : "fpmpc: " + shortenedForMessage(e.what(), 200))
        << " (see fpmpc --help)" << std::endl;
    return badInput;
  } catch (const CLI::ParseError& e) {
    err << "fpmpc: " << shortenedForMessage(e.what(), 200) << " (see fpmpc --help)" << std::endl;
    return badInput;
  }
  // Such settings parse without an error, because each word is accepted as a setting, so they are
  // caught here, before the request is returned.
  if (const std::optional<std::string> split = splitSetting(request.settings)) {
    // The limit is doubled because the text joins a name and a value.
    const std::string shown = shortenedForMessage(*split, 2 * quotedTokenLength);
    err << "fpmpc: --set " << shown << ": write NAME=VALUE as one word, without blanks: --set "
        << withoutBlanks(shown) << std::endl;
    return badInput;
  }
  return request;
}

std::string CommandLine::parameterHelp() {
  std::string text = wrapped(
      "Parameters, by group (the table of the group in a TOML file). Each entry gives the name, "
      "the type, the values allowed and the default:",
      0, 0, kHelpWidth);
  // Zero stands for no group yet, so the first row prints a heading as long as its group is not 0.
  int group = 0;
  for (const Parameter& row : ParameterTable::rows()) {
    // A heading is printed at each change of group, so the rows of a group must stand together in
    // the table; otherwise its heading would appear again.
    if (row.group != group) {
      group = row.group;
      text += std::string("\n[") + ParameterTable::groupName(group) + "]\n";
    }
    // The entry starts at column 2 and continues at 6, where the meaning below it also starts, so
    // the names stand out at the left.
    text += wrapped(std::string(row.name) + " (" + row.typeName() + "): " + row.allowedText() +
                        "; default " + defaultsText(row),
                    2, 6, kHelpWidth);
    text += wrapped(row.meaning, 6, 6, kHelpWidth);
  }
  text += "\n" + wrapped(
                     "Formulas (docs/processes.md): a process stated in the [process] table "
                     "gives all five of drift, controlDrift, diffusion, initialDensity and "
                     "desiredDensity, with constants = { NAME = NUMBER, ... } (--set "
                     "constants.NAME=NUMBER); controlRef belongs in [cost]. Each is a string "
                     "in muparser's language with normal(x, m, s), lognormal(x, m, s) and pi:",
                     0, 0, kHelpWidth);
  // These entries come from ProcessEntries, not from the parameter table, so a new one appears in
  // the help without a change here; the introduction above names them by hand.
  for (const ProcessEntries::Key& key : ProcessEntries::keys()) {
    text +=
        wrapped(std::string(key.name) + " [" + key.table + "]: " + key.meaning, 2, 6, kHelpWidth);
  }
  return text;
}
