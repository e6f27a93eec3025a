/*
 * Builds a toml++ document from a Python dict and prints it. valueOf and tableOf call each other
 * for nested values and extend the path at each level, so an error deep inside names its place:
 * the None in {"a": [1, None]} under the name process is reported at process.a[1].
 */
#include "tomltext.h"

#include <toml++/toml.h>

#include <cstdint>
#include <sstream>
#include <utility>
#include <variant>

namespace py = pybind11;

namespace {

using Value = std::variant<bool, std::int64_t, double, std::string, toml::table, toml::array>;

toml::table tableOf(const py::dict& values, const std::string& path);

// One value as toml++ holds it; `path` names it in a message.
Value valueOf(const py::handle& value, const std::string& path) {
  // Must come before the integer test, since a Python bool is also an int and True would be
  // written as 1.
  if (PyBool_Check(value.ptr())) {
    return value.cast<bool>();
  }
  if (PyLong_Check(value.ptr())) {
    return value.cast<std::int64_t>();
  }
  if (PyFloat_Check(value.ptr())) {
    return value.cast<double>();
  }
  if (PyUnicode_Check(value.ptr())) {
    return value.cast<std::string>();
  }
  if (py::isinstance<py::dict>(value)) {
    return tableOf(value.cast<py::dict>(), path);
  }
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    toml::array array;
    int index = 0;
    for (const py::handle item : value) {
      // The visitor hands over the concrete type held by the variant, which toml++ needs to choose
      // the kind of node.
      std::visit([&array](auto&& element) { array.push_back(std::move(element)); },
                 valueOf(item, path + "[" + std::to_string(index++) + "]"));
    }
    return array;
  }
  throw py::type_error(path + ": a " + std::string(py::str(value.get_type().attr("__name__"))) +
                       " is not a TOML value (text, a number, a boolean, a dict or a list)");
}

toml::table tableOf(const py::dict& values, const std::string& path) {
  toml::table table;
  for (const auto& [key, value] : values) {
    // TOML keys are text, so a key such as 1 is refused rather than converted.
    if (!PyUnicode_Check(key.ptr())) {
      throw py::type_error(path + ": the key " + std::string(py::repr(key)) + " is not text");
    }
    const std::string name = key.cast<std::string>();
    std::visit([&table, &name](auto&& element) { table.insert(name, std::move(element)); },
               valueOf(value, path + "." + name));
  }
  return table;
}

}  // namespace

std::string TomlText::table(const std::string& name, const py::dict& values) {
  toml::table document;
  document.insert(name, tableOf(values, name));
  std::ostringstream text;
  text << document << '\n';
  return text.str();
}
