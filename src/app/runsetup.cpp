#include "app/runsetup.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/runcheck.h"
#include "common/messagetext.h"
#include "config/configbuilder.h"
#include "config/configfile.h"
#include "config/parameter.h"
#include "config/parametertable.h"

namespace {

// No parameter file comes near this; a larger one (a device, a stream that
// never ends) is refused before it fills the memory.
constexpr std::size_t kLargestConfigFile = 1 << 20;

// The example number of --example, or the problem with it.
int exampleOf(const CommandLine::Request& request, std::vector<std::string>& problems) {
  if (!request.example) {
    return 1;
  }
  FPMPCConfig probe = ParameterTable::exampleSet(1);
  const Parameter& row = *ParameterTable::find("exampleNo");
  auto problem = row.assign(probe, *request.example);
  if (!problem) {
    problem = row.check(probe);
  }
  if (problem) {
    problems.push_back("fpmpc: --example " +
                       shortenedForMessage(*request.example, quotedTokenLength) + ": " + *problem);
    return 1;
  }
  return probe.getExampleNo();
}

// The text of the file of --config (a regular file or a stream such as a
// pipe), or the problem with it.
std::optional<std::string> fileText(const std::string& path, std::vector<std::string>& problems) {
  const std::string origin = "fpmpc: --config " + quotedForMessage(path, quotedPathLength) + ": ";
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    problems.push_back(origin + "is a folder, not a parameter file");
    return std::nullopt;
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char buffer[4096];
  while (in.is_open() && text.size() <= kLargestConfigFile &&
         in.read(buffer, sizeof buffer).gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (!in.is_open() || in.bad()) {
    problems.push_back(origin +
                       "cannot read: " + (errno != 0 ? std::strerror(errno) : "unknown error"));
    return std::nullopt;
  }
  if (text.size() > kLargestConfigFile) {
    problems.push_back(origin + "larger than " + std::to_string(kLargestConfigFile) +
                       " bytes; not a parameter file");
    return std::nullopt;
  }
  return text;
}

void applyFile(ConfigBuilder& builder, const std::string& path,
               std::vector<std::string>& problems) {
  const std::optional<std::string> text = fileText(path, problems);
  if (!text) {
    return;
  }
  ConfigFile::Contents contents = ConfigFile::read(*text, path);
  for (const Setting& setting : contents.settings) {
    builder.set(setting);
  }
  for (std::string& problem : contents.problems) {
    problems.push_back(std::move(problem));
  }
}

void applySetting(ConfigBuilder& builder, const std::string& argument,
                  std::vector<std::string>& problems) {
  const std::string origin = "--set " + shortenedForMessage(argument, 2 * quotedTokenLength);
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
  if (request.configFile) {
    applyFile(builder, *request.configFile, problems);
  }
  // The flags of the particle ensemble come after the file and before the
  // settings, which may still change particleMode.
  if (request.validate) {
    builder.set({"particleMode", std::int64_t{1}, "--validate"});
  }
  if (request.stochasticPlant) {
    builder.set({"particleMode", std::int64_t{2}, "--stochastic-plant"});
  }
  for (const std::string& argument : request.settings) {
    applySetting(builder, argument, problems);
  }
  if (request.initialControl) {
    builder.set({"uInitFromFile", true, "--initial-control " + *request.initialControl});
  }
  Result result{builder.build(), std::move(problems)};
  for (std::string& problem : builder.problems()) {
    result.problems.push_back(std::move(problem));
  }
  if (result.problems.empty()) {
    result.problems = RunCheck::problems(result.config);
  }
  if (request.outputFolder) {
    result.config.setOutputFolder(*request.outputFolder);
  }
  if (request.initialControl) {
    result.config.setInitialControlFile(*request.initialControl);
  }
  return result;
}
