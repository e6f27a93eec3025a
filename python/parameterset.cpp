/*
 * Builds a checked parameter set from Python arguments and reads it back as text or Python
 * objects. The helpers feed one ConfigBuilder source by source and append what is wrong with the
 * values to a shared list, so that a caller sees the problems together; build turns a list that is
 * not empty into a single ValueError. A set is therefore constructed only after the list came back
 * empty.
 */
#include "parameterset.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "app/runsetup.h"
#include "config/configbuilder.h"
#include "config/configreport.h"
#include "config/parametertable.h"
#include "config/processentries.h"
#include "processtable.h"

namespace py = pybind11;

namespace {

// Accepts str and objects with __fspath__, such as pathlib.Path; bytes do not count as a path.
bool isPath(const py::object& value) {
  return PyUnicode_Check(value.ptr()) ||
         py::isinstance(value, py::module_::import("os").attr("PathLike"));
}

std::string pathOf(const py::object& value) {
  return py::str(py::module_::import("os").attr("fspath")(value));
}

// The setting NAME = VALUE of a keyword argument, named as the keyword
// argument reads (lambda=0.001); a value of another type is a problem.
void applyValue(ConfigBuilder& builder, const std::string& name, const py::handle& value,
                std::vector<std::string>& problems) {
  const std::string origin = name + "=" + std::string(py::repr(value));
  // The test for bool comes first because True is also an int and would otherwise be set as the
  // number 1.
  if (PyBool_Check(value.ptr())) {
    builder.set({name, value.cast<bool>(), origin});
  } else if (PyLong_Check(value.ptr()) ||
             (PyIndex_Check(value.ptr()) && !PyFloat_Check(value.ptr()))) {
    // PyNumber_Index turns integer-like objects, NumPy integers among them, into a Python int and
    // returns a new reference, which is stolen here.
    const py::int_ integer = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
    // Overflow is reported instead of wrapping: 2**63 - 1 still fits, 2**63 becomes a problem, and
    // the remaining values are still looked at.
    if (overflow != 0) {
      problems.push_back("fpmpc: " + origin + ": " + name + " is beyond the 64-bit integers");
      return;
    }
    builder.set({name, static_cast<std::int64_t>(number), origin});
  } else if (PyFloat_Check(value.ptr())) {
    builder.set({name, value.cast<double>(), origin});
  } else if (PyUnicode_Check(value.ptr())) {
    builder.set({name, value.cast<std::string>(), origin});
  } else {
    // Collected, not thrown, so that one call can report several bad values.
    problems.push_back("fpmpc: " + origin + ": " + name +
                       " takes a number, a boolean or text, not a " +
                       std::string(py::str(value.get_type().attr("__name__"))));
  }
}

void applyConfig(ConfigBuilder& builder, const py::object& config,
                 std::vector<std::string>& problems) {
  if (config.is_none()) {
    return;
  }
  if (py::isinstance<ParameterSet>(config)) {
    // An existing set is replayed as its value list, the same text as config.txt, so it takes the
    // route of a file and later sources can override it.
    RunSetup::applyText(builder, config.cast<const ParameterSet&>().valueList(), "config",
                        problems);
  } else if (isPath(config)) {
    RunSetup::applyFile(builder, pathOf(config), problems);
  } else {
    // A wrong type for the whole argument is an error of the call and ends it at once, unlike a
    // bad value, which joins the list.
    throw py::type_error("config: a path or the result of fpmpc.parameters, not a " +
                         std::string(py::str(config.get_type().attr("__name__"))));
  }
}

void applyProcess(ConfigBuilder& builder, const py::object& process,
                  std::vector<std::string>& problems) {
  if (process.is_none()) {
    return;
  }
  // A path is a likely mix-up here, so the message then points to config=.
  if (!py::isinstance<py::dict>(process)) {
    throw py::type_error("process: a dict of the entries of a process, not a " +
                         std::string(py::str(process.get_type().attr("__name__"))) +
                         (isPath(process) ? "; a TOML file goes to config=" : ""));
  }
  RunSetup::apply(builder, ProcessTable::read(process.cast<py::dict>()), problems);
}

// ValueError with the problems, one per line, also as its attribute
// `problems`.
[[noreturn]] void raiseProblems(const std::vector<std::string>& problems) {
  std::string text;
  py::list lines;
  for (const std::string& problem : problems) {
    text += (text.empty() ? "" : "\n") + problem;
    lines.append(problem);
  }
  // The exception is created as an object first, because the list has to be attached before it is
  // raised. Two problems a and b give the message a, line break, b and the attribute ["a", "b"].
  const py::object error = py::reinterpret_borrow<py::object>(PyExc_ValueError)(text);
  error.attr("problems") = lines;
  PyErr_SetObject(PyExc_ValueError, error.ptr());
  throw py::error_already_set();
}

}  // namespace

ParameterSet ParameterSet::build(const py::object& example, const py::object& config,
                                 const py::object& process, const py::dict& values) {
  std::vector<std::string> problems;
  // Going through str treats example=2 and example="2" alike.
  const std::string exampleText = py::str(example);
  ConfigBuilder builder(
      RunSetup::exampleNumber(exampleText, "example=" + std::string(py::repr(example)), problems));
  // The order decides which source wins: config over the example, process over config, and the
  // keyword values last.
  applyConfig(builder, config, problems);
  applyProcess(builder, process, problems);
  for (const auto& [name, value] : values) {
    applyValue(builder, name.cast<std::string>(), value, problems);
  }
  // The problems found so far move into finish and come back in result.problems; the local list
  // must not be read after this.
  RunSetup::Result result = RunSetup::finish(builder, std::move(problems));
  if (!result.problems.empty()) {
    raiseProblems(result.problems);
  }
  return ParameterSet(std::move(result.config));
}

const FPMPCConfig& ParameterSet::intervalConfig(const char* entry) const {
  // Called at the start of an entry point, so a set of dimension 2 is refused before work begins.
  if (set.getDimension() != 1) {
    throw py::value_error(std::string(entry) +
                          ": the Python module runs on the interval only (dimension = 1); a set "
                          "of dimension 2 runs in the program: fpmpc --config FILE");
  }
  return set;
}

std::string ParameterSet::report() const {
  std::ostringstream os;
  ConfigReport::print(os, set);
  return os.str();
}

std::string ParameterSet::valueList() const {
  std::ostringstream os;
  ConfigReport::printValueList(os, set);
  return os.str();
}

py::object ParameterSet::value(const std::string& name) const {
  const Parameter* row = ParameterTable::find(name);
  if (row == nullptr) {
    throw py::key_error("unknown parameter \"" + name + "\"; did you mean \"" +
                        ParameterTable::nearestName(name) + "\"?");
  }
  // The row stores a pointer to a member of the configuration, one of several types; visit picks
  // the type, and py::cast makes the matching Python value.
  return std::visit([this](auto field) { return py::cast(set.*field); }, row->field);
}

py::dict ParameterSet::values() const {
  py::dict all;
  for (const Parameter& row : ParameterTable::rows()) {
    all[row.name] = value(row.name);
  }
  return all;
}

py::dict ParameterSet::process() const {
  const ProcessEntries& entries = set.getProcess();
  py::dict table;
  // Left out when empty, so an example's own process yields {}; placed first, since a dict keeps
  // insertion order.
  if (!entries.constants().empty()) {
    table["constants"] = py::cast(entries.constants());
  }
  for (const ProcessEntries::Key& key : ProcessEntries::keys()) {
    const std::string* formula = entries.formula(key.name);
    // The keys can belong to other tables as well; an entry is taken only if it has a formula and
    // belongs to the table process.
    if (formula != nullptr && std::string(key.table) == "process") {
      table[key.name] = *formula;
    }
  }
  return table;
}
