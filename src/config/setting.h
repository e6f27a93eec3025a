#pragma once

#include <cstdint>
#include <string>
#include <variant>

// A value as a source of settings hands it over: text from the command line
// or a value list, or a typed value from a TOML file.
using SettingValue = std::variant<std::string, std::int64_t, double, bool>;

// One assignment NAME = VALUE from a source, with where it was made
// ("--set lambda=0.1", "\"run.toml\" line 4") for the messages about it.
struct Setting {
  std::string name;
  SettingValue value;
  std::string origin;
};
