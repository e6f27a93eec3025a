#pragma once

#include <string>
#include <vector>

#include "config/fpmpcconfig.h"
#include "config/setting.h"

struct Parameter;

// Builds the parameter set of a run from its sources in order: the set of an
// example, then the settings of a file, then those of the command line, each
// overriding what came before. A value whose default is derived from other
// values (controlDim from stateDim) follows them unless a source sets it.
// Nothing is thrown: every problem becomes one line of text beginning with
// "fpmpc: " that names where the value came from, the parameter, the value
// and what is allowed.
class ConfigBuilder {
 public:
  // Starts from the set of example 1, 2 or 3 (std::invalid_argument for
  // another number).
  explicit ConfigBuilder(int exampleNo = 1);

  // Applies one setting; an unknown name or a value that is not of the
  // parameter's type is a problem and changes nothing.
  void set(const Setting& setting);

  // The set with the derived defaults applied to what no source set.
  FPMPCConfig build() const;

  // The problems met so far and those of the built set: values outside their
  // ranges and values that do not fit together.
  std::vector<std::string> problems() const;

  // The parameters whose values a value list of `config` does not give
  // exactly: read back, its listed values (6 significant digits) on the set
  // of the config's example leave these different from `config`.
  static std::vector<const Parameter*> beyondValueList(const FPMPCConfig& config);

 private:
  FPMPCConfig config;
  int exampleNo;
  // The origin of the last setting of each row; empty when no source set it.
  std::vector<std::string> origins;
  std::vector<std::string> readProblems;
};
