#include "config/configbuilder.h"

#include "common/messagetext.h"
#include "config/parameter.h"
#include "config/parametertable.h"

ConfigBuilder::ConfigBuilder(int exampleNo)
    : config(ParameterTable::exampleSet(exampleNo)),
      exampleNo(exampleNo),
      origins(ParameterTable::rows().size()) {}

void ConfigBuilder::set(const Setting& setting) {
  const Parameter* row = ParameterTable::find(setting.name);
  if (row == nullptr) {
    readProblems.push_back("fpmpc: " + setting.origin + ": unknown parameter " +
                           quotedForMessage(setting.name, quotedTokenLength) + "; did you mean \"" +
                           ParameterTable::nearestName(setting.name) + "\"?");
    return;
  }
  if (auto problem = row->assign(config, setting.value)) {
    readProblems.push_back("fpmpc: " + setting.origin + ": " + *problem);
    return;
  }
  origins[ParameterTable::indexOf(*row)] = setting.origin;
}

FPMPCConfig ConfigBuilder::build() const {
  FPMPCConfig built = config;
  for (const Parameter& row : ParameterTable::rows()) {
    if (row.defaults.derived != nullptr && origins[ParameterTable::indexOf(row)].empty()) {
      row.applyDefault(built, exampleNo, true);
    }
  }
  return built;
}

std::vector<std::string> ConfigBuilder::problems() const {
  std::vector<std::string> all = readProblems;
  const std::vector<ParameterTable::Problem> found = ParameterTable::problems(build());
  for (const ParameterTable::Problem& problem : found) {
    const std::string& origin = origins[ParameterTable::indexOf(*problem.row)];
    // A derived value that no source set is wrong only through the value it
    // follows, whose own line says so.
    if (origin.empty() && problem.row->defaults.derived != nullptr && found.size() > 1) {
      continue;
    }
    all.push_back("fpmpc: " + (origin.empty() ? "" : origin + ": ") + problem.text);
  }
  return all;
}

std::vector<const Parameter*> ConfigBuilder::beyondValueList(const FPMPCConfig& config) {
  const int example = config.getExampleNo();
  ConfigBuilder reread(example >= 1 && example <= 3 ? example : 1);
  for (const Parameter& row : ParameterTable::rows()) {
    if (row.listed) {
      reread.set({row.name, row.text(config), "value list"});
    }
  }
  const FPMPCConfig readBack = reread.build();
  std::vector<const Parameter*> differing;
  for (const Parameter& row : ParameterTable::rows()) {
    if (!row.sameValue(readBack, config)) {
      differing.push_back(&row);
    }
  }
  return differing;
}
