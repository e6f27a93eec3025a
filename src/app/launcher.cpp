#include "app/launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "app/commandline.h"
#include "app/interruptguard.h"
#include "app/program.h"
#include "app/progressline.h"
#include "app/progresslinesink.h"
#include "app/quietsink.h"
#include "app/runfolderlock.h"
#include "app/runsetup.h"
#include "app/terminalsink.h"
#include "common/messagetext.h"
#include "common/runerror.h"
#include "config/configreport.h"
#include "mpc/runsummary.h"

namespace {

// The folders that creating `folder` would make: the folder itself and its
// missing parents, deepest first.
std::vector<std::filesystem::path> missingFolders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  std::error_code error;
  for (std::filesystem::path p = folder; !p.empty() && !std::filesystem::exists(p, error);
       p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) {
      break;
    }
  }
  return missing;
}

// The output folder with its missing parents, made for one run: a run that
// fails before it has written anything leaves no empty folder behind.
class OutputFolder {
 public:
  explicit OutputFolder(std::filesystem::path folder)
      : folder(std::move(folder)), created(missingFolders(this->folder)) {}

  // Makes the folder; false, with one line on standard error, when it
  // cannot be made.
  bool make() const {
    if (folder.empty()) {
      return true;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error && !std::filesystem::is_directory(folder, error)) {
      error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
      std::cerr << "fpmpc: cannot create the output folder "
                << quotedForMessage(folder.string(), quotedPathLength) << ": " << error.message()
                << std::endl;
      return false;
    }
    return true;
  }

  // Removes the folders make() created that are still empty, deepest first.
  void removeIfEmpty() const {
    for (const std::filesystem::path& p : created) {
      std::error_code ignored;
      if (!std::filesystem::is_empty(p, ignored) || ignored) {
        return;
      }
      std::filesystem::remove(p, ignored);
    }
  }

 private:
  std::filesystem::path folder;
  std::vector<std::filesystem::path> created;
};

// The folder of the result files as an absolute path, as the summary
// shows it; empty when it is no longer there.
std::string resultFolder(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::path absolute = folder.empty() ? std::filesystem::current_path(error)
                                                        : std::filesystem::absolute(folder, error);
  if (!std::filesystem::is_directory(error ? folder : absolute, error)) {
    return "";
  }
  return shortenedForMessage(absolute.lexically_normal().string(), quotedPathLength);
}

// Whether descriptors a and b write to the same terminal.
bool sameTerminal(int a, int b) {
  struct stat first {};
  struct stat second {};
  return ::isatty(a) != 0 && ::isatty(b) != 0 && ::fstat(a, &first) == 0 &&
         ::fstat(b, &second) == 0 && first.st_rdev == second.st_rdev;
}

// What the terminal shows of a run. The optimizers' lines go into a file or
// pipe as they always have; a terminal shows them only with --verbose, and
// --quiet drops them everywhere (not the summary). A terminal on standard
// error shows the progress line until finish().
class RunDisplay {
 public:
  RunDisplay(const CommandLine::Request& request, TerminalSink& terminal)
      : lines(!request.quiet && (request.verbose || ::isatty(STDOUT_FILENO) == 0)
                  ? static_cast<ProgressSink&>(terminal)
                  : quiet) {
    if (::isatty(STDERR_FILENO) != 0) {
      line.emplace(std::cerr, sameTerminal(STDOUT_FILENO, STDERR_FILENO) ? &std::cout : nullptr,
                   [] { return ProgressLine::terminalColumns(STDERR_FILENO); });
      lineSink.emplace(lines, *line);
    }
  }

  ProgressSink& sink() { return lineSink ? static_cast<ProgressSink&>(*lineSink) : lines; }
  // Takes the line off the terminal for good; from any thread.
  void finish() {
    if (line) {
      line->close();
    }
  }

 private:
  QuietSink quiet;
  ProgressSink& lines;
  std::optional<ProgressLine> line;
  std::optional<ProgressLineSink> lineSink;
};

// The run with its folder locked and interrupts watched: an interrupt
// takes the progress line off, then removes the lock file and a folder the
// run made, if it is empty.
int lockedRun(const FPMPCConfig& config, RunDisplay& display, const OutputFolder& folder,
              RunSummary& summary) {
  try {
    const RunFolderLock lock(config.getOutputFolder());
    const InterruptGuard guard(
        [&lock, &folder] {
          lock.removeFile();
          folder.removeIfEmpty();
        },
        [&display] { display.finish(); });
    return Program::run(config, display.sink(), &summary);
  } catch (const RunError& e) {
    std::cerr << e.what() << std::endl;
    return CommandLine::runFailed;
  }
}

}  // namespace

int Launcher::run(int argc, const char* const* argv) {
  auto parsed = CommandLine::parse(argc, argv, std::cout, std::cerr);
  if (const int* status = std::get_if<int>(&parsed)) {
    return *status;
  }
  const CommandLine::Request& request = std::get<CommandLine::Request>(parsed);
  RunSetup::Result setup = RunSetup::build(request);
  if (!setup.problems.empty()) {
    for (const std::string& problem : setup.problems) {
      std::cerr << problem << std::endl;
    }
    return CommandLine::badInput;
  }
  if (request.printConfig) {
    ConfigReport::print(std::cout, setup.config);
    return CommandLine::success;
  }
  TerminalSink terminal(std::cout);
  if (request.checkGradient) {
    return Program::checkGradient(setup.config, terminal);
  }
  const OutputFolder folder(setup.config.getOutputFolder());
  if (!folder.make()) {
    return CommandLine::runFailed;
  }
  RunDisplay display(request, terminal);
  RunSummary summary;
  const int status = lockedRun(setup.config, display, folder, summary);
  display.finish();
  if (status != CommandLine::success) {
    folder.removeIfEmpty();
  }
  if (summary.started()) {
    summary.print(std::cout, resultFolder(setup.config.getOutputFolder()));
  }
  return status;
}
