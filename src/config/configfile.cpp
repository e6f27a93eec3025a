/*
 * Turns the text of a parameter file into settings and problem lines without applying them to a
 * run. read() looks at the start of the text and hands it to one of two collectors:
 * ValueListSettings goes by line position, TomlSettings walks the parsed tables and sorts its
 * findings back into line order. Both attach the place of the line to a setting as its origin, and
 * both refuse a second setting of one name. Order matters in the result, because a later setting
 * overrides an earlier one when they are applied.
 */
#include "config/configfile.h"

#include <toml++/toml.h>

#include <algorithm>
#include <map>
#include <optional>

#include "common/messagetext.h"
#include "config/fpmpcconfig.h"
#include "config/parameter.h"
#include "config/parametertable.h"
#include "config/processentries.h"

namespace {

// Must stand at the very start of the text. To TOML such a line is a comment, so a TOML file
// opening with it is read as a value list.
constexpr std::string_view kValueListMark = "#Parameters:";

// The lines of a text, without their line feeds and carriage returns.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final line feed adds no empty line: "a\n" gives one line, "a\n\nb" gives three. The views
  // point into the text, which must outlive them.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

std::string where(const std::string& name, std::size_t line) {
  return quotedForMessage(name, quotedPathLength) + " line " + std::to_string(line);
}

std::string unknownName(std::string_view key) {
  return "unknown parameter " + quotedForMessage(key, quotedTokenLength) + "; did you mean \"" +
         ParameterTable::nearestName(key) + "\"?";
}

// The exact value of an extra line printed as the listed line prints it.
std::optional<std::string> listedText(const Parameter& row, const std::string& value) {
  // The example set is only a place to assign to and print from: 0.1234567 comes back as 0.123457.
  // A value assign() refuses gives nothing.
  FPMPCConfig scratch = ParameterTable::exampleSet(1);
  if (row.assign(scratch, value)) {
    return std::nullopt;
  }
  return row.text(scratch);
}

// The value of a TOML node as a setting, or nothing for a type no parameter
// has (a string is a formula's or a choice's).
std::optional<SettingValue> settingValue(const toml::node& node) {
  if (const auto* s = node.as_string()) {
    return SettingValue(s->get());
  }
  if (const auto* i = node.as_integer()) {
    return SettingValue(i->get());
  }
  if (const auto* d = node.as_floating_point()) {
    return SettingValue(d->get());
  }
  if (const auto* b = node.as_boolean()) {
    return SettingValue(b->get());
  }
  return std::nullopt;
}

const char* typeOfNode(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    default:
      return "a date or time";
  }
}

// Collects the settings of a TOML document with the line of each, and the
// problems, in the order of the lines.
class TomlSettings {
 public:
  explicit TomlSettings(const ConfigFile::PlaceOfLine& place) : place(place) {}

  void readTopLevel(const toml::table& table) {
    // toml++ iterates a table by key, not by position in the file, which is why entries carry
    // their line and are sorted later.
    for (const auto& [key, node] : table) {
      if (key.str() == kProcessTable || key.str() == kConstantsKey) {
        readProcessPart(key.str(), node);
        continue;
      }
      const bool parameter = ParameterTable::find(key.str()) != nullptr;
      // A group may share its name with a parameter ([particles] and
      // particles): a table of that name is the group.
      const bool group = ParameterTable::groupOf(key.str()) != 0;
      // A name that is only a group needs a table. Any table under a name that is not a parameter
      // goes to readGroup, which also reports unknown names. The rest is a value with group 0,
      // meaning the top level.
      if (!parameter && group && !node.is_table()) {
        problem(node.source().begin.line,
                std::string(key.str()) + " must be a table of parameters, got " + typeOfNode(node));
      } else if ((!parameter || group) && node.is_table()) {
        readGroup(key.str(), *node.as_table(), node.source().begin.line);
      } else {
        readValue(key.str(), node, 0);
      }
    }
  }

  // The settings and problems in the order of their lines; a parameter set
  // a second time is a problem.
  ConfigFile::Contents inLineOrder() {
    // The sort is stable, so entries sharing a line, as in an inline table, keep the order in
    // which they were found.
    std::stable_sort(found.begin(), found.end(),
                     [](const Entry& a, const Entry& b) { return a.line < b.line; });
    ConfigFile::Contents contents;
    std::map<std::string, std::size_t> firstLine;
    for (Entry& entry : found) {
      if (!entry.name.empty()) {
        const auto [first, isNew] = firstLine.emplace(entry.name, entry.line);
        if (!isNew) {
          entry.problem =
              entry.name + " is set twice (first on line " + std::to_string(first->second) + ")";
        }
      }
      if (entry.problem.empty()) {
        contents.settings.push_back(std::move(entry.setting));
      } else {
        contents.problems.push_back("fpmpc: " + place(entry.line) + ": " + entry.problem);
      }
    }
    return contents;
  }

 private:
  struct Entry {
    std::size_t line;
    // The parameter or formula set, for the check that it is set once;
    // empty for a problem that names none.
    std::string name;
    Setting setting;
    std::string problem;
  };

  static constexpr std::string_view kProcessTable = "process";
  static constexpr std::string_view kConstantsKey = "constants";

  // The [process] table (formulas and constants) or a constants table.
  void readProcessPart(std::string_view key, const toml::node& node) {
    const std::size_t line = node.source().begin.line;
    const toml::table* table = node.as_table();
    if (table == nullptr) {
      problem(line, std::string(key) + " must be a table, got " + typeOfNode(node));
      return;
    }
    for (const auto& [inner, value] : *table) {
      // The recursion goes one level deep: entries of a constants table end in readConstant, so
      // [process.constants] and a top-level [constants] are read alike.
      if (key == kConstantsKey) {
        readConstant(inner.str(), value);
      } else if (inner.str() == kConstantsKey) {
        readProcessPart(kConstantsKey, value);
      } else {
        readFormula(inner.str(), value, kProcessTable);
      }
    }
  }

  void readConstant(std::string_view name, const toml::node& node) {
    const std::size_t line = node.source().begin.line;
    // The prefix keeps a constant apart from a parameter of the same name in the check for names
    // set twice.
    const std::string full = std::string(ProcessEntries::constantsPrefix) + std::string(name);
    const std::optional<SettingValue> value = settingValue(node);
    if (!value || node.is_string()) {
      // A refused constant is still recorded under its name, so that a second one counts as set
      // twice.
      found.push_back({line,
                       full,
                       {},
                       "constant " + shortenedForMessage(name, quotedTokenLength) +
                           " must be a number, got " + typeOfNode(node)});
      return;
    }
    found.push_back({line, full, Setting{full, *value, place(line)}, ""});
  }

  // A formula in the table `table` ("" at the top level).
  void readFormula(std::string_view key, const toml::node& node, std::string_view table) {
    const std::size_t line = node.source().begin.line;
    const ProcessEntries::Key* formula = ProcessEntries::find(key);
    if (formula == nullptr) {
      problem(line, "unknown entry " + quotedForMessage(key, quotedTokenLength) + " of [" +
                        std::string(table) + "]; did you mean \"" +
                        ParameterTable::nearestOf(key, ProcessEntries::names()) + "\"?");
      return;
    }
    // An empty table name means the top level, where a formula may stand whatever table it belongs
    // to.
    if (!table.empty() && table != formula->table) {
      problem(line, std::string(key) + " belongs in table [" + formula->table + "], not [" +
                        std::string(table) + "]");
      return;
    }
    const std::optional<SettingValue> value = settingValue(node);
    if (!value || node.is_boolean()) {
      found.push_back({line,
                       std::string(key),
                       {},
                       std::string(key) + " must be a formula (a string) or a number, got " +
                           typeOfNode(node)});
      return;
    }
    found.push_back({line, std::string(key), Setting{std::string(key), *value, place(line)}, ""});
  }

  void readGroup(std::string_view tableName, const toml::table& table, std::size_t line) {
    const int group = ParameterTable::groupOf(tableName);
    if (group == 0) {
      problem(line, "unknown table [" + shortenedForMessage(tableName, quotedTokenLength) +
                        "]; did you mean [" + ParameterTable::nearestGroupName(tableName) + "]?");
      return;
    }
    for (const auto& [key, node] : table) {
      // As in ConfigBuilder::set, a parameter wins over a formula of the same name.
      if (ParameterTable::find(key.str()) == nullptr &&
          ProcessEntries::find(key.str()) != nullptr) {
        readFormula(key.str(), node, tableName);
      } else {
        readValue(key.str(), node, group);
      }
    }
  }

  void readValue(std::string_view key, const toml::node& node, int group) {
    const std::size_t line = node.source().begin.line;
    const Parameter* row = ParameterTable::find(key);
    // Group 0 accepts a parameter of any group and also formulas; another group accepts only its
    // own parameters. readGroup has already sent formulas elsewhere, so an unknown key with a
    // nonzero group is reported as an unknown parameter.
    if (row == nullptr && group == 0 && ProcessEntries::find(key) != nullptr) {
      readFormula(key, node, "");
    } else if (row == nullptr) {
      problem(line, unknownName(key));
    } else if (group != 0 && row->group != group) {
      problem(line, std::string(key) + " belongs in table [" +
                        ParameterTable::groupName(row->group) + "], not [" +
                        ParameterTable::groupName(group) + "]");
    } else if (const std::optional<SettingValue> value = settingValue(node);
               value && (!node.is_string() || !row->choices.empty())) {
      // Reached by a string only if the row has named choices; numbers and booleans pass for any
      // row and are checked when assigned. The entry carries the row's name, so that spellings
      // find() maps to one row count as one parameter.
      found.push_back({line, row->name, Setting{std::string(key), *value, place(line)}, ""});
    } else {
      found.push_back({line,
                       row->name,
                       {},
                       std::string(row->name) + " must be " + row->allowedText() + ", got " +
                           typeOfNode(node)});
    }
  }

  void problem(std::size_t line, std::string text) {
    found.push_back({line, "", {}, std::move(text)});
  }

  // A reference: the function must outlive this object, which holds as readToml uses both within
  // one call.
  const ConfigFile::PlaceOfLine& place;
  std::vector<Entry> found;
};

// Collects the settings of a value list: line k + 2 holds the value of the
// k-th listed parameter; the lines after them NAME=VALUE with exact values.
class ValueListSettings {
 public:
  ValueListSettings(std::string_view text, const std::string& name)
      : name(name), lines(splitLines(text)) {
    // The order of the table rows is the order of the lines, so reordering listed rows changes
    // what an existing file means.
    for (const Parameter& row : ParameterTable::rows()) {
      if (row.listed) {
        listed.push_back(&row);
      }
    }
  }

  void read() {
    if (lines.empty() || lines[0] != ParameterTable::valueListHeader()) {
      problem(1, "not the header of a config.txt of this program");
      return;
    }
    // One header line plus the values: with 32 listed parameters, a file of 20 lines is reported
    // as holding 19 of 32. No setting is taken from a short file, as its values could not be
    // matched reliably.
    if (lines.size() < listed.size() + 1) {
      problem(lines.size(), "holds " + std::to_string(lines.size() - 1) + " of the " +
                                std::to_string(listed.size()) + " values of a config.txt");
      return;
    }
    for (std::size_t k = 0; k < listed.size(); ++k) {
      contents.settings.push_back({listed[k]->name, std::string(lines[k + 1]), where(name, k + 2)});
    }
    // Here the line counts from 1, hence the index line - 1. With 32 listed values the first exact
    // line is 34. Empty lines are passed over.
    for (std::size_t line = listed.size() + 2; line <= lines.size(); ++line) {
      if (!lines[line - 1].empty()) {
        readExactValue(line);
      }
    }
  }

  ConfigFile::Contents contents;

 private:
  void readExactValue(std::size_t line) {
    const std::string_view text = lines[line - 1];
    // Split at the first equals sign, so the value may contain more: A=b=c gives the key A and the
    // value b=c.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
      problem(line, "expected NAME=VALUE after the " + std::to_string(listed.size()) + " values");
      return;
    }
    const std::string key(text.substr(0, equals));
    const std::string value(text.substr(equals + 1));
    const Parameter* row = ParameterTable::find(key);
    if (row == nullptr && !ProcessEntries::accepts(key)) {
      problem(line, unknownName(key));
      return;
    }
    const std::string entryName = row != nullptr ? row->name : key;
    // Compares NAME=VALUE lines with each other only; a listed parameter may have its positional
    // line and one exact line.
    if (const auto [first, isNew] = exactLines.emplace(entryName, line); !isNew) {
      problem(line,
              entryName + " is set twice (first on line " + std::to_string(first->second) + ")");
      return;
    }
    if (row == nullptr) {
      contents.settings.push_back({key, value, where(name, line)});
      return;
    }
    if (const std::optional<std::string> contradiction = contradictsListed(*row, key, value)) {
      problem(line, *contradiction);
      return;
    }
    // Added after the positional values, so when applied in order the exact value replaces the
    // rounded one.
    contents.settings.push_back({key, value, where(name, line)});
  }

  // An exact value must round to its listed line, so that an edited line is
  // not silently overridden.
  std::optional<std::string> contradictsListed(const Parameter& row, const std::string& key,
                                               const std::string& value) const {
    if (!row.listed) {
      return std::nullopt;
    }
    // Searches by address, so the row must be an element of ParameterTable::rows() and not a copy.
    const auto k =
        static_cast<std::size_t>(std::find(listed.begin(), listed.end(), &row) - listed.begin());
    const std::string listedValue(lines[k + 1]);
    const std::optional<std::string> rounded = listedText(row, value);
    // Both sides are printed the same way before comparing, so a different spelling of one number
    // is no contradiction. With 0.123457 on the line, 0.1234567 passes; after an edit of the line
    // to 0.2 it is refused. An unreadable exact value passes here and is left to the builder to
    // refuse.
    if (!rounded || *rounded == listedText(row, listedValue)) {
      return std::nullopt;
    }
    return key + "=" + shortenedForMessage(value, quotedTokenLength) + " does not round to line " +
           std::to_string(k + 2) + " (" + shortenedForMessage(listedValue, quotedTokenLength) +
           "); change both lines or remove this one";
  }

  void problem(std::size_t line, const std::string& text) {
    contents.problems.push_back("fpmpc: " + where(name, line) + ": " + text);
  }

  // The name is held by reference and the lines are views, so both arguments of the constructor
  // must outlive this object.
  const std::string& name;
  std::vector<std::string_view> lines;
  std::vector<const Parameter*> listed;
  // The line of each name set by a NAME=VALUE line.
  std::map<std::string, std::size_t> exactLines;
};

}  // namespace

ConfigFile::Contents ConfigFile::read(std::string_view text, const std::string& name) {
  // A text shorter than the mark is no special case: substr gives what there is, and the
  // comparison fails.
  return text.substr(0, kValueListMark.size()) == kValueListMark ? readValueList(text, name)
                                                                 : readToml(text, name);
}

ConfigFile::Contents ConfigFile::readValueList(std::string_view text, const std::string& name) {
  ValueListSettings settings(text, name);
  settings.read();
  return settings.contents;
}

ConfigFile::Contents ConfigFile::readToml(std::string_view text, const std::string& name) {
  return readToml(text, [&name](std::size_t line) { return where(name, line); });
}

ConfigFile::Contents ConfigFile::readToml(std::string_view text, const PlaceOfLine& place) {
  toml::table table;
  try {
    // A syntax error throws before there is a table to read, so the result is that one problem and
    // no settings.
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    Contents contents;
    contents.problems.push_back("fpmpc: " + place(e.source().begin.line) + ": " +
                                shortenedForMessage(e.description(), 200));
    return contents;
  }
  TomlSettings settings(place);
  settings.readTopLevel(table);
  return settings.inLineOrder();
}
