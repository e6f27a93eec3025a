#include "app/runsetup.h"

#include "common/configbuilder.h"
#include "common/parameter.h"
#include "common/parametertable.h"

namespace {

// The example number of --example, or the problem with it.
int exampleOf(const CommandLine::Request& request, std::vector<std::string>& problems) {
  if (!request.example) {
    return 1;
  }
  FPMPCConfig probe(1, 1);
  const Parameter& row = *ParameterTable::find("exampleNo");
  auto problem = row.assign(probe, *request.example);
  if (!problem) {
    problem = row.check(probe);
  }
  if (problem) {
    problems.push_back("fpmpc: --example " + *request.example + ": " + *problem);
    return 1;
  }
  return probe.getExampleNo();
}

void applySetting(ConfigBuilder& builder, const std::string& argument,
                  std::vector<std::string>& problems) {
  const std::string origin = "--set " + argument;
  const std::size_t equals = argument.find('=');
  if (equals == std::string::npos) {
    problems.push_back("fpmpc: " + origin + ": expected NAME=VALUE");
    return;
  }
  builder.set({argument.substr(0, equals), argument.substr(equals + 1), origin});
}

}  // namespace

RunSetup::Result RunSetup::build(const CommandLine::Request& request) {
  std::vector<std::string> problems;
  ConfigBuilder builder(exampleOf(request, problems));
  // The flags of the particle ensemble come before the settings, which may
  // still change particleMode.
  if (request.validate) {
    builder.set({"particleMode", std::string("1"), "--validate"});
  }
  if (request.stochasticPlant) {
    builder.set({"particleMode", std::string("2"), "--stochastic-plant"});
  }
  for (const std::string& argument : request.settings) {
    applySetting(builder, argument, problems);
  }
  Result result{builder.build(), std::move(problems)};
  for (std::string& problem : builder.problems()) {
    result.problems.push_back(std::move(problem));
  }
  return result;
}
