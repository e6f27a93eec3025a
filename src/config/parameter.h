#pragma once

#include <array>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "config/setting.h"

class FPMPCConfig;

// The values a parameter admits, as an interval of the real line whose ends
// are closed, open or absent. Numbers are checked against it after they have
// been read whole and found finite; integers and booleans too.
struct ValueRange {
  double lower = -std::numeric_limits<double>::infinity();
  bool lowerOpen = false;
  double upper = std::numeric_limits<double>::infinity();
  bool upperOpen = false;

  bool contains(double value) const;
};

constexpr ValueRange anyFinite() { return {}; }
constexpr ValueRange atLeast(double lower) { return {.lower = lower}; }
constexpr ValueRange above(double lower) { return {.lower = lower, .lowerOpen = true}; }
constexpr ValueRange between(double lower, double upper) {
  return {.lower = lower, .upper = upper};
}

// Where a parameter's value comes from when a source does not set it: the
// example's value (the same for every example unless three are given), or a
// rule on the other values of the set.
struct DefaultValue {
  std::array<double, 3> perExample{};
  double (*derived)(const FPMPCConfig&) = nullptr;

  constexpr DefaultValue(double common) : perExample{common, common, common} {}
  constexpr DefaultValue(double example1, double example2, double example3)
      : perExample{example1, example2, example3} {}
  static constexpr DefaultValue derivedBy(double (*rule)(const FPMPCConfig&)) {
    DefaultValue value(0.0);
    value.derived = rule;
    return value;
  }
};

// One row of the parameter table: everything the reports, the help text, the
// readers of settings and the validation know about one field of
// FPMPCConfig.
struct Parameter {
  using Field = std::variant<int FPMPCConfig::*, double FPMPCConfig::*, bool FPMPCConfig::*>;

  // The name in the detailed report, on the command line and in files.
  const char* name;
  Field field;
  // 1 to 7: the group of the reports and the table of a TOML file.
  int group;
  // One of the 32 values of both reports; the others are written only when
  // they differ from their defaults.
  bool listed;
  // The range part of the report's type tag: text only, not what is checked.
  const char* tagRange;
  ValueRange allowed;
  DefaultValue defaults;
  // The report's description, and the meaning shown by --help.
  const char* description;
  const char* meaning;
  // Columns of the description in the report label.
  int descriptionWidth = 54;
  // For an int field that names one of a few choices: the word of each
  // value 0, 1, ..., which the sources write and the reports show.
  std::span<const char* const> choices = {};

  // "int", "double", "bool" or "choice".
  const char* typeName() const;
  // The name in the header of the value list: without a leading underscore.
  std::string listName() const;
  // "[tag] name - description" padded to its columns.
  std::string label() const;
  // The value as the reports write it (stream defaults: 6 significant digits).
  std::string text(const FPMPCConfig& config) const;
  // The value with as many digits as it takes to read back the same double.
  std::string exactText(const FPMPCConfig& config) const;
  // The default of a known example (1 to 3), derived rules excluded, as text.
  std::string defaultText(int exampleNo) const;

  bool sameValue(const FPMPCConfig& a, const FPMPCConfig& b) const;
  double numericValue(const FPMPCConfig& config) const;
  // Sets the default value for example 1 to 3; a derived default only when
  // `derivedToo` is set, from the values the set holds at that moment.
  void applyDefault(FPMPCConfig& config, int exampleNo, bool derivedToo) const;

  // Reads the value into the field. A text must be the whole value: an
  // integer, a finite number, or 0, 1, true, false. Returns what is wrong
  // (the field unchanged) or nothing.
  std::optional<std::string> assign(FPMPCConfig& config, const SettingValue& value) const;
  // What is wrong with the field's value against the allowed range, or
  // nothing.
  std::optional<std::string> check(const FPMPCConfig& config) const;
  // "an integer from 1 to 2", "a finite number > 0", "0 or 1", "end or
  // start", ...
  std::string allowedText() const;

 private:
  // The word of a choice's value.
  std::string choiceName(double value) const;
};
