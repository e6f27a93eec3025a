#pragma once

#include <pybind11/pybind11.h>

#include <string>

// A Python dict as the TOML text of one table, `[name]`, for the readers of
// parameter files: text as strings, booleans, integers (64 bits),
// floating-point numbers (written so that they read back exactly), dicts as
// subtables and lists or tuples as arrays. Throws TypeError naming the key
// of a value of another type.
class TomlText {
 public:
  static std::string table(const std::string& name, const pybind11::dict& values);
};
