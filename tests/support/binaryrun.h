#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/scratchdir.h"

#if defined(__SANITIZE_ADDRESS__)
#define FPMPC_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FPMPC_TEST_ASAN 1
#endif
#endif

namespace fpmpctest {

// Whether the program can run under an address-space limit (prlimit --as):
// not when it is built with AddressSanitizer, which reserves terabytes of
// address space (the tests are built as the program is).
constexpr bool kAddressSpaceLimits =
#ifdef FPMPC_TEST_ASAN
    false;
#else
    true;
#endif

// What a run of the real binary left: its exit status (-1 when it did not
// exit normally) and what it printed.
struct BinaryRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The names of the files in a folder.
inline std::set<std::string> filesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// `arguments` followed by `more`.
// The files that two runs of one parameter set write alike; runstats.csv,
// which also records times, lies beside them.
inline const std::set<std::string> kRunFiles = {
    "config-detailed.txt", "config.txt",        "xCoords.txt",           "trajectory.txt",
    "control.txt",         "adjTrajectory.txt", "desiredTrajectory.txt", "statecosts.txt",
    "controlcosts.txt",    "stagecosts.txt",    "totalcosts.txt"};

// Every file of a run's output folder.
inline std::set<std::string> runFolderFiles() {
  std::set<std::string> names = kRunFiles;
  names.insert("runstats.csv");
  return names;
}

inline std::vector<std::string> with(std::vector<std::string> arguments,
                                     const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

inline std::string shellQuoted(const std::string& s) {
  std::string quoted = "'";
  for (const char c : s) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// Standard output with the times and the folder masked: the processor times
// of the steps, the times and the folder of the summary. (No std::regex: GCC
// 12 warns falsely in it under the sanitizers.)
inline std::string masked(const std::string& out) {
  std::string result;
  for (const std::string& line : lines(out)) {
    std::size_t kept = std::string::npos;
    const std::size_t time = line.find(" - Time: ");
    if (line.rfind("Step ", 0) == 0 && time != std::string::npos) {
      kept = time + std::string(" - Time: ").size();
    }
    for (const std::string prefix : {"Time of the closed loop: ", "Files: "}) {
      if (line.rfind(prefix, 0) == 0) {
        kept = prefix.size();
      }
    }
    result += (kept == std::string::npos ? line : line.substr(0, kept) + "X") + "\n";
  }
  return result;
}

// How the shell starts the program: a command in front of it (to drop
// privileges, say) and where its standard output goes; by default into a
// file beside the working folder, which becomes BinaryRun::out.
struct Launch {
  std::string prefix;
  std::string stdoutRedirection;
};

// Runs the program with `arguments` in the folder `workingDir`; its standard
// output and error are captured in files beside that folder, so that they
// never appear among the files of the run.
inline BinaryRun runBinary(const std::vector<std::string>& arguments,
                           const std::filesystem::path& workingDir, const Launch& launch = {}) {
  const std::filesystem::path logs = workingDir.parent_path();
  std::string command = "cd " + shellQuoted(workingDir.string()) + " && " + launch.prefix + " " +
                        shellQuoted(FPMPC_BINARY);
  for (const std::string& argument : arguments) {
    command += " " + shellQuoted(argument);
  }
  // Named after the test's process: tests run side by side.
  const std::string tag = std::to_string(getpid());
  const std::string outFile = (logs / (".fpmpc-stdout-" + tag)).string();
  const std::string errFile = (logs / (".fpmpc-stderr-" + tag)).string();
  command +=
      " " +
      (launch.stdoutRedirection.empty() ? "> " + shellQuoted(outFile) : launch.stdoutRedirection) +
      " 2> " + shellQuoted(errFile);
  const int raw = std::system(command.c_str());
  BinaryRun run;
  run.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = readFile(outFile);
  run.err = readFile(errFile);
  std::filesystem::remove(outFile);
  std::filesystem::remove(errFile);
  return run;
}

// Starts the program with `arguments` in a child process and returns its
// id. In the child `prepare` runs first (its descriptors and folder; false
// ends the child with status 127), then SIGINT and SIGTERM get their
// default action, whatever the test's own, and no signal stays blocked.
template <class Prepare>
pid_t startProgram(const std::vector<std::string>& arguments, const Prepare& prepare) {
  std::vector<std::string> words = {FPMPC_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (!prepare()) {
      _exit(127);
    }
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(FPMPC_BINARY, argv.data());
    _exit(127);
  }
  return child;
}

// The program started in the background in `workingDir`, for what happens
// while it runs: its standard output and error go to files beside that
// folder. SIGINT and SIGTERM have their default action in it, whatever the
// test's own. A run still going when the object ends is killed.
class BackgroundRun {
 public:
  BackgroundRun(const std::vector<std::string>& arguments, const std::filesystem::path& workingDir)
      : outFile(logName(workingDir, "stdout")), errFile(logName(workingDir, "stderr")) {
    child = startProgram(arguments, [&] {
      const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || chdir(workingDir.c_str()) != 0) {
        return false;
      }
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      return true;
    });
  }
  ~BackgroundRun() {
    if (child > 0 && !ended) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    std::filesystem::remove(outFile);
    std::filesystem::remove(errFile);
  }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  pid_t pid() const { return child; }

  // Waits until standard output holds `text`, checking every 10 ms for as
  // long as the run takes (at most ten minutes); false when the run ended
  // without it.
  bool waitForOutput(const std::string& text) {
    for (int i = 0; i < 60000; ++i) {
      if (readFile(outFile).find(text) != std::string::npos) {
        return true;
      }
      if (waitpid(child, &raw, WNOHANG) == child) {
        ended = true;
        return readFile(outFile).find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void signal(int number) const { kill(child, number); }

  // Waits for the end. BinaryRun::status is the exit status, or 128 plus
  // the number of the signal that ended the run, as a shell reports it.
  BinaryRun wait() {
    if (!ended) {
      waitpid(child, &raw, 0);
      ended = true;
    }
    BinaryRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    run.out = readFile(outFile);
    run.err = readFile(errFile);
    return run;
  }

 private:
  static std::string logName(const std::filesystem::path& workingDir, const char* stream) {
    static int count = 0;
    return (workingDir.parent_path() / (".fpmpc-background-" + std::to_string(getpid()) + "-" +
                                        std::to_string(++count) + "-" + stream))
        .string();
  }

  std::string outFile;
  std::string errFile;
  pid_t child = -1;
  int raw = 0;
  bool ended = false;
};

}  // namespace fpmpctest
