#pragma once

// What `fpmpc` does with its arguments: reads the command line, builds and
// checks the parameter set, and then prints it or runs it. Returns the exit
// status: 0 the run completed (or the help, the version or the parameter
// set was printed), 1 the run failed, 2 the command line or the parameter
// set is not usable (one line on standard error for each problem, nothing
// written).
class Launcher {
 public:
  static int run(int argc, const char* const* argv);
};
