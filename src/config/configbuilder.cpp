/*
 * Applies settings one by one to the set of an example and collects a line of text for what it
 * refuses. set() remembers which source last set a row; build() and problems() use that record to
 * tell derived defaults from chosen values. beyondValueList() runs the same path on printed values
 * to find what a value list loses.
 */
#include "config/configbuilder.h"

#include "common/messagetext.h"
#include "config/parameter.h"
#include "config/parametertable.h"
#include "config/processentries.h"

ConfigBuilder::ConfigBuilder(int exampleNo)
    : config(ParameterTable::exampleSet(exampleNo)),
      exampleNo(exampleNo),
      origins(ParameterTable::rows().size()) {}

void ConfigBuilder::set(const Setting& setting) {
  const Parameter* row = ParameterTable::find(setting.name);
  // A table row wins over a process entry of the same name, because the entries are tried only
  // when find() gives nothing.
  if (row == nullptr && ProcessEntries::accepts(setting.name)) {
    if (auto problem = config.process.set(setting.name, setting.value, setting.origin)) {
      readProblems.push_back("fpmpc: " + setting.origin + ": " + *problem);
    }
    return;
  }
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
  // Recorded only after assign() succeeds: a refused value does not mark the row as set, so
  // build() can still derive its default.
  origins[ParameterTable::indexOf(*row)] = setting.origin;
}

FPMPCConfig ConfigBuilder::build() const {
  // Derived defaults go into a copy. The member keeps what was set, so a later change of stateDim
  // is followed by the next build().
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
  for (std::string& problem : config.process.problems()) {
    all.push_back(std::move(problem));
  }
  const std::size_t values = config.process.initialValues().size();
  const auto nodes = static_cast<std::size_t>(config.getStateDim()) + 2;
  // Interior points plus both ends: stateDim 100 needs 102 values. Skipped while the table reports
  // problems, since the count would then rest on a doubtful grid.
  if (values != 0 && values != nodes && found.empty()) {
    all.push_back("fpmpc: " + config.process.originOf(ProcessEntries::initialValuesName) + ": " +
                  std::to_string(values) + " values of the initial density, but the grid has " +
                  std::to_string(nodes) + " points with both ends (stateDim + 2)");
  }
  return all;
}

std::vector<const Parameter*> ConfigBuilder::beyondValueList(const FPMPCConfig& config) {
  const int example = config.getExampleNo();
  // The constructor throws for a number outside 1 to 3, so such a set is compared from example 1.
  ConfigBuilder reread(example >= 1 && example <= 3 ? example : 1);
  for (const Parameter& row : ParameterTable::rows()) {
    if (row.listed) {
      // The value passes through its printed text: 0.1234567 comes back as 0.123457, and its row
      // is then reported as differing.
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
