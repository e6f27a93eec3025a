#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/scratchdir.h"

namespace fpmpctest {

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
  const std::string outFile = (logs / ".fpmpc-stdout").string();
  const std::string errFile = (logs / ".fpmpc-stderr").string();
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

}  // namespace fpmpctest
