#include "app/runsetup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "app/runcheck.h"
#include "common/filedescriptor.h"
#include "common/messagetext.h"
#include "config/configbuilder.h"
#include "config/configfile.h"
#include "config/parameter.h"
#include "config/parametertable.h"
#include "config/processentries.h"

namespace {

// No parameter file comes near this; a larger one (a device, a stream that
// never ends) is refused before it fills the memory.
constexpr std::size_t kLargestConfigFile = 1 << 20;

// What an entry that is not a regular file or a pipe is, as a problem.
std::optional<std::string> kindProblem(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "is a folder, not a parameter file";
  }
  if (!S_ISREG(mode) && !S_ISFIFO(mode)) {
    return "is a device or a socket, not a parameter file";
  }
  return std::nullopt;
}

// The text of the file of --config, or the problem with it. A regular file,
// or a pipe with a writer (`--config <(...)`, a standard input fed by a
// pipe), whose text is waited for; a pipe that no process writes to, a
// device or a socket is refused rather than waited on, a device without
// being opened.
std::optional<std::string> fileText(const std::string& path, std::vector<std::string>& problems) {
  const std::string origin = "fpmpc: --config " + quotedForMessage(path, quotedPathLength) + ": ";
  struct stat file {};
  std::optional<std::string> problem;
  if (::stat(path.c_str(), &file) == 0) {
    problem = kindProblem(file.st_mode);
  }
  const FileDescriptor in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!problem && in.get() < 0) {
    problem = std::string("cannot read: ") + std::strerror(errno);
  }
  if (!problem && ::fstat(in.get(), &file) == 0) {
    problem = kindProblem(file.st_mode);
  }
  std::string text;
  // The first read does not wait: at its end without a byte a pipe has no
  // writer. Every later one waits.
  bool first = true;
  while (!problem) {
    char buffer[4096];
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    const bool waitingWriter = n < 0 && errno == EAGAIN && first;
    if (n < 0 && !waitingWriter) {
      problem = std::string("cannot read: ") + std::strerror(errno);
    } else if (n == 0 && first && S_ISFIFO(file.st_mode)) {
      problem = "is a pipe that no process writes to, not a parameter file";
    } else if (n == 0) {
      return text;
    }
    if (first && !problem) {
      ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
      first = false;
    }
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    if (text.size() > kLargestConfigFile) {
      problem =
          "larger than " + std::to_string(kLargestConfigFile) + " bytes; not a parameter file";
    }
  }
  problems.push_back(origin + *problem);
  return std::nullopt;
}

}  // namespace

int RunSetup::exampleNumber(const std::string& text, const std::string& origin,
                            std::vector<std::string>& problems) {
  FPMPCConfig probe = ParameterTable::exampleSet(1);
  const Parameter& row = *ParameterTable::find("exampleNo");
  auto problem = row.assign(probe, text);
  if (!problem) {
    problem = row.check(probe);
  }
  if (problem) {
    problems.push_back("fpmpc: " + origin + ": " + *problem);
    return 1;
  }
  return probe.getExampleNo();
}

void RunSetup::applyFile(ConfigBuilder& builder, const std::string& path,
                         std::vector<std::string>& problems) {
  const std::optional<std::string> text = fileText(path, problems);
  if (text) {
    applyText(builder, *text, path, problems);
  }
}

void RunSetup::applyText(ConfigBuilder& builder, std::string_view text, const std::string& name,
                         std::vector<std::string>& problems) {
  apply(builder, ConfigFile::read(text, name), problems);
}

void RunSetup::apply(ConfigBuilder& builder, ConfigFile::Contents contents,
                     std::vector<std::string>& problems) {
  for (const Setting& setting : contents.settings) {
    builder.set(setting);
  }
  for (std::string& problem : contents.problems) {
    problems.push_back(std::move(problem));
  }
}

namespace {

// The line of --initial-density FILE[:LINE] (the last one that is not empty
// by default) as the setting of the initial values.
void applyInitialDensity(ConfigBuilder& builder, const std::string& argument,
                         std::vector<std::string>& problems) {
  std::string path = argument;
  std::size_t wanted = 0;
  const std::size_t colon = argument.rfind(':');
  if (colon != std::string::npos && colon + 1 < argument.size() &&
      argument.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
    path = argument.substr(0, colon);
    wanted = std::stoul(argument.substr(colon + 1, 9));
  }
  const std::string origin = "--initial-density " + quotedForMessage(path, quotedPathLength);
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
    problems.push_back("fpmpc: " + origin + ": " +
                       (::stat(path.c_str(), &file) != 0 ? std::string(std::strerror(errno))
                                                         : "not a regular file"));
    return;
  }
  std::ifstream in(path);
  std::string line;
  std::string chosen;
  std::size_t number = 0;
  std::size_t chosenNumber = 0;
  while (std::getline(in, line)) {
    ++number;
    const bool blank = line.find_first_not_of(" \t\r") == std::string::npos;
    if ((wanted == 0 && !blank) || number == wanted) {
      chosen = line;
      chosenNumber = number;
    }
  }
  if (wanted != 0 && chosenNumber != wanted) {
    problems.push_back("fpmpc: " + origin + ": has " + std::to_string(number) + " lines, no line " +
                       std::to_string(wanted));
    return;
  }
  if (chosenNumber == 0) {
    problems.push_back("fpmpc: " + origin + ": holds no line of values");
    return;
  }
  builder.set({ProcessEntries::initialValuesName, chosen,
               origin + " line " + std::to_string(chosenNumber)});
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
  ConfigBuilder builder(
      request.example
          ? exampleNumber(*request.example,
                          "--example " + shortenedForMessage(*request.example, quotedTokenLength),
                          problems)
          : 1);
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
  if (request.initialDensity) {
    applyInitialDensity(builder, *request.initialDensity, problems);
  }
  Result result = finish(builder, std::move(problems));
  if (request.outputFolder) {
    result.config.setOutputFolder(*request.outputFolder);
  }
  if (request.initialControl) {
    result.config.setInitialControlFile(*request.initialControl);
  }
  return result;
}

RunSetup::Result RunSetup::finish(const ConfigBuilder& builder, std::vector<std::string> problems) {
  Result result{builder.build(), std::move(problems)};
  for (std::string& problem : builder.problems()) {
    result.problems.push_back(std::move(problem));
  }
  if (result.problems.empty()) {
    result.problems = RunCheck::problems(result.config);
  }
  return result;
}
