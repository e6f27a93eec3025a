#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/setting.h"

// The two kinds of parameter file: the value list config.txt that every run
// writes, recognised by its header, and a TOML file of NAME = VALUE pairs,
// flat or in tables named after the groups of the reports ([model],
// [control], [cost], [mpc], [optimizer], [ode], [les]). Reading gives the
// settings of the file in order, each naming its line; applying and checking
// them is the parameter set's business.
class ConfigFile {
 public:
  struct Contents {
    std::vector<Setting> settings;
    // One line per problem, beginning with "fpmpc: " and naming the file and
    // the line.
    std::vector<std::string> problems;
  };

  // `name` is how messages name the file.
  static Contents read(std::string_view text, const std::string& name);

  // A value list: the header line; the 32 listed values, one per line, in
  // the order of the header; then, optionally, lines NAME=VALUE with exact
  // values. An exact value of a listed parameter must round to what its line
  // says, so that an edited line is not silently overridden.
  static Contents readValueList(std::string_view text, const std::string& name);
  // A TOML file. A key must be a parameter, at the top level or in the table
  // of its group; it may be set once; integers, floating-point values and
  // booleans are passed on as they are, any other type is refused.
  static Contents readToml(std::string_view text, const std::string& name);

  // How the messages about a text and the origins of its settings name the
  // place of a line: "\"run.toml\" line 4" for a file.
  using PlaceOfLine = std::function<std::string(std::size_t line)>;
  // A TOML text whose lines `place` names: a text written from another
  // structure, one entry a line, names the entry as that structure does.
  static Contents readToml(std::string_view text, const PlaceOfLine& place);
};
