#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/fpmpcconfig.h"
#include "config/parameter.h"

// The table of every parameter of a run, in the order of the reports: the
// single source of the two reports, the help text, the readers of settings,
// the defaults of the three examples and the checks of a set. Adding a
// parameter is one row here (and its field and getter in FPMPCConfig); a new
// valid code of a component is a change of the row's allowed range.
class ParameterTable {
 public:
  static constexpr int groupCount = 8;

  static std::span<const Parameter> rows();
  // The row of a name as the reports write it, with or without the leading
  // underscore of the tracking switches; null for an unknown name.
  static const Parameter* find(std::string_view name);
  // The known name closest to `name` by edit distance (ignoring case).
  static std::string nearestName(std::string_view name);
  // The candidate closest to `name` by the same rule (the first of equally
  // close ones), for names other than the parameters' (options, say).
  static std::string nearestOf(std::string_view name, std::span<const std::string> candidates);
  static std::size_t indexOf(const Parameter& row);

  // The table name of group 1 to 8 in a TOML file ("model", ..., "les",
  // "particles"), and
  // the group of a table name (0 when unknown).
  static const char* groupName(int group);
  static int groupOf(std::string_view tableName);
  static std::string nearestGroupName(std::string_view tableName);

  // The first line of the value list.
  static std::string valueListHeader();

  // Every field set to its default for example 1, 2 or 3, the derived ones
  // last.
  static void applyDefaults(FPMPCConfig& config, int exampleNo);
  // The parameter set of example 1, 2 or 3: its values, then the common
  // values. Throws std::invalid_argument for any other example number.
  static FPMPCConfig exampleSet(int exampleNo);

  // A value outside its allowed range, or two values that do not fit
  // together: the row the problem is about and the text of the problem.
  struct Problem {
    const Parameter* row;
    std::string text;
  };
  // Every problem of a set that the table itself can see: the allowed ranges,
  // then (only when every value is in its range) the rules that tie values
  // together.
  static std::vector<Problem> problems(const FPMPCConfig& config);

  // The detailed report (the title, the seven groups, each closed by a dashed
  // line, and an empty line), and after it, when `differences` is not empty,
  // those values exactly: the parameters the groups do not show and the
  // values they show rounded.
  static void writeReport(std::ostream& os, const FPMPCConfig& config,
                          std::span<const Parameter* const> differences);
  // The value list: the header, the listed values one per line, then one
  // line NAME=VALUE with the exact value for each of `differences`.
  static void writeValueList(std::ostream& os, const FPMPCConfig& config,
                             std::span<const Parameter* const> differences);
};
