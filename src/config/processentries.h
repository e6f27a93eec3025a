#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/setting.h"
#include "expression/expression.h"

// The formulas a parameter set states: the process (the [process] table of a
// TOML file) with its constants, and the control reference of the cost; and
// the initial density given as values on the grid (--initial-density). Each
// entry keeps where it was set, for the messages about it. The sources set
// them by name, as the parameters: `drift`, `constants.theta`,
// `initialDensityValues`.
//
// A set either states a process (then all five formulas but an initial
// density replaced by values) or takes its example's; the values of an
// initial density and a control reference may go with either.
class ProcessEntries {
 public:
  struct Key {
    const char* name;
    // The table of a TOML file it belongs in.
    const char* table;
    // Its variables.
    std::vector<std::string> variables;
    const char* meaning;
  };
  // drift, controlDrift, diffusion, initialDensity, desiredDensity (the
  // process) and controlRef (the cost).
  static std::span<const Key> keys();
  static const Key* find(std::string_view name);
  static constexpr std::string_view constantsPrefix = "constants.";
  static constexpr const char* initialValuesName = "initialDensityValues";
  // Whether a setting of `name` is one of these entries.
  static bool accepts(std::string_view name);
  // Every name of an entry, for the nearest one to an unknown name.
  static std::vector<std::string> names();

  // Sets one entry: a formula (a text, or a number), a constant (a finite
  // number), or the initial values (a text of numbers separated by blanks).
  // Returns what is wrong (nothing set) or nothing.
  std::optional<std::string> set(std::string_view name, const SettingValue& value,
                                 const std::string& origin);

  // Whether any of the five formulas of a process is given.
  bool statesProcess() const;
  bool empty() const;
  // The formula of a key, or null.
  const std::string* formula(std::string_view key) const;
  // Where a formula, or the initial values, were set.
  const std::string& originOf(std::string_view key) const;
  const Expression::Constants& constants() const { return constantValues; }
  const std::vector<double>& initialValues() const { return initialDensityValues; }

  // A process without all its formulas, and every formula that does not
  // compile, one line each beginning with "fpmpc: " and where it was set.
  std::vector<std::string> problems() const;
  // The formula of `key` compiled with the constants (it must be given).
  Expression compiled(std::string_view key) const;
  // "origin: name = \"text\" " as the messages about a formula begin.
  std::string described(std::string_view key) const;

  // The lines NAME=VALUE that read back as these entries, values exact.
  void writeValueLines(std::ostream& os) const;
  // The entries for people, after the parameters of the detailed report;
  // nothing when there are none.
  void writeReport(std::ostream& os) const;

  bool operator==(const ProcessEntries& other) const;

 private:
  struct Formula {
    std::string text;
    std::string origin;
  };
  std::map<std::string, Formula, std::less<>> formulas;
  Expression::Constants constantValues;
  std::map<std::string, std::string, std::less<>> constantOrigins;
  std::vector<double> initialDensityValues;
  std::string initialValuesOrigin;
};
