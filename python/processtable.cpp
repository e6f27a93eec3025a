#include "processtable.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/messagetext.h"
#include "config/parametertable.h"
#include "config/processentries.h"

namespace py = pybind11;

namespace {

constexpr const char* kTable = "process";
constexpr const char* kConstants = "constants";

// A Python value that no TOML value stands for: what it is instead.
struct Unwritable {
  std::string why;
};

using Node = std::variant<bool, std::int64_t, double, std::string, toml::table, toml::array>;

std::string typeName(const py::handle& value) { return py::str(value.get_type().attr("__name__")); }

Node nodeOf(const py::handle& value);

toml::table inlineTableOf(const py::dict& values) {
  toml::table table;
  table.is_inline(true);
  for (const auto& [key, value] : values) {
    if (!PyUnicode_Check(key.ptr())) {
      throw Unwritable{"the key " + std::string(py::repr(key)) + " is not text"};
    }
    const std::string name = key.cast<std::string>();
    std::visit([&](auto&& node) { table.insert(name, std::move(node)); }, nodeOf(value));
  }
  return table;
}

// A value as toml++ holds it: an int of numpy too (__index__), a float any
// real number.
Node nodeOf(const py::handle& value) {
  if (PyBool_Check(value.ptr())) {
    return value.cast<bool>();
  }
  if (PyUnicode_Check(value.ptr())) {
    return value.cast<std::string>();
  }
  if (PyIndex_Check(value.ptr()) && !PyFloat_Check(value.ptr())) {
    const auto integer = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
    if (overflow != 0) {
      throw Unwritable{"the integer " + std::string(py::repr(integer)) +
                       " is beyond the 64-bit integers"};
    }
    return static_cast<std::int64_t>(number);
  }
  if (py::isinstance(value, py::module_::import("numbers").attr("Real"))) {
    return py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(value)));
  }
  if (py::isinstance<py::dict>(value)) {
    return inlineTableOf(value.cast<py::dict>());
  }
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    toml::array array;
    for (const py::handle item : value) {
      std::visit([&array](auto&& node) { array.push_back(std::move(node)); }, nodeOf(item));
    }
    return array;
  }
  throw Unwritable{"a " + typeName(value) +
                   " is not a value of a parameter file (text, a number, a boolean, a dict or "
                   "a list)"};
}

// A value's TOML text: strings with escapes, never over several lines;
// floating-point numbers with the digits that read back the same double.
std::string textOf(Node node) {
  std::ostringstream os;
  std::visit(
      [&os](auto&& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, toml::table> || std::is_same_v<T, toml::array>) {
          os << toml::toml_formatter(v, toml::format_flags::none);
        } else {
          os << toml::toml_formatter(toml::value<T>(std::move(v)), toml::format_flags::none);
        }
      },
      std::move(node));
  return os.str();
}

std::string keyText(const std::string& key) {
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
  return bare ? key : textOf(key);
}

// A key of the dict as Python writes an item of it: ["drift"], [1].
std::string item(const py::handle& key) {
  return "[" +
         (PyUnicode_Check(key.ptr())
              ? quotedForMessage(key.cast<std::string>(), quotedTokenLength)
              : shortenedForMessage(std::string(py::repr(key)), quotedTokenLength)) +
         "]";
}

// An entry the dict may not hold: what it is and where it goes instead.
std::optional<std::string> misplaced(const std::string& key) {
  const ProcessEntries::Key* entry = ProcessEntries::find(key);
  if (entry != nullptr && std::string(entry->table) != kTable) {
    return key + " is an entry of [" + entry->table +
           "], not of the process: give it beside process=, fpmpc.parameters(..., " + key + "=...)";
  }
  if (entry == nullptr && ParameterTable::find(key) != nullptr) {
    return key +
           " is a parameter, not an entry of the process: give it beside process=, "
           "fpmpc.parameters(..., " +
           key + "=...)";
  }
  return std::nullopt;
}

// The text of the table, one entry a line (the items of constants as dotted
// keys), with the place of every line and the problems of the entries it
// cannot hold.
class Writer {
 public:
  explicit Writer(std::vector<std::string>& problems) : problems(problems) {
    line("[" + std::string(kTable) + "]", kTable);
  }

  void entry(const py::handle& key, const py::handle& value) {
    const std::string place = kTable + item(key);
    if (!PyUnicode_Check(key.ptr())) {
      problem(place, "the name " + std::string(py::repr(key)) + " is not text");
      return;
    }
    const std::string name = key.cast<std::string>();
    if (const std::optional<std::string> wrong = misplaced(name)) {
      problem(place, *wrong);
      return;
    }
    if (name == kConstants && py::isinstance<py::dict>(value) && !value.cast<py::dict>().empty()) {
      for (const auto& [innerKey, innerValue] : value.cast<py::dict>()) {
        const std::string innerPlace = place + item(innerKey);
        if (!PyUnicode_Check(innerKey.ptr())) {
          problem(innerPlace, "the name " + std::string(py::repr(innerKey)) + " is not text");
        } else {
          assignment(keyText(name) + "." + keyText(innerKey.cast<std::string>()), innerValue,
                     innerPlace);
        }
      }
      return;
    }
    assignment(keyText(name), value, place);
  }

  const std::string& text() const { return written; }
  // The place of line `number` (from 1) of the text.
  std::string placeOf(std::size_t number) const {
    return number >= 1 && number <= places.size() ? places[number - 1] : kTable;
  }

 private:
  void assignment(const std::string& key, const py::handle& value, const std::string& place) {
    try {
      line(key + " = " + textOf(nodeOf(value)), place);
    } catch (const Unwritable& e) {
      problem(place, e.why);
    }
  }

  // A line of the text, or more for a long array: each has the place.
  void line(const std::string& text, const std::string& place) {
    written += text + "\n";
    places.insert(places.end(), 1 + std::count(text.begin(), text.end(), '\n'), place);
  }

  void problem(const std::string& place, const std::string& text) {
    problems.push_back("fpmpc: " + place + ": " + text);
  }

  std::vector<std::string>& problems;
  std::string written;
  std::vector<std::string> places;
};

}  // namespace

ConfigFile::Contents ProcessTable::read(const py::dict& process) {
  std::vector<std::string> problems;
  Writer writer(problems);
  for (const auto& [key, value] : process) {
    writer.entry(key, value);
  }
  ConfigFile::Contents contents = ConfigFile::readToml(
      writer.text(), [&writer](std::size_t line) { return writer.placeOf(line); });
  contents.problems.insert(contents.problems.begin(), problems.begin(), problems.end());
  return contents;
}
