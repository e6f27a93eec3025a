#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "config/fpmpcconfig.h"

// The parameter set of fpmpc.parameters: built from its sources in the
// order of the command line (the example's set, a parameter file, the
// process, the values) and checked as the command line checks it, or
// ValueError with every problem, one line each, in the command line's words.
class ParameterSet {
 public:
  // example: an example number; config: None, a path of a TOML file or a
  // config.txt, or a ParameterSet whose value list serves as the file;
  // process: None or a dict, the table [process] of a TOML file
  // (ProcessTable); values: NAME = VALUE with a bool, an integer, a float
  // or text read as --set reads it.
  static ParameterSet build(const pybind11::object& example, const pybind11::object& config,
                            const pybind11::object& process, const pybind11::dict& values);

  const FPMPCConfig& config() const { return set; }
  // The set for `entry` (fpmpc.run, say), which runs on the interval:
  // ValueError for a set of dimension 2.
  const FPMPCConfig& intervalConfig(const char* entry) const;

  // The detailed report (config-detailed.txt) and the value list
  // (config.txt).
  std::string report() const;
  std::string valueList() const;
  // The value of a parameter (KeyError for an unknown name), and every
  // parameter by name in the order of the reports.
  pybind11::object value(const std::string& name) const;
  pybind11::dict values() const;
  // The process the set states by formulas as the dict process= takes
  // (constants, then the formulas given, in the reports' order); empty for
  // an example's process.
  pybind11::dict process() const;

 private:
  explicit ParameterSet(FPMPCConfig set) : set(std::move(set)) {}

  FPMPCConfig set;
};
