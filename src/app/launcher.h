#pragma once

// What `fpmpc` does with its arguments: reads the command line, builds and
// checks the parameter set, and then prints it or runs it. A run makes its
// output folder, holds the folder's lock (RunFolderLock) and watches for
// SIGINT and SIGTERM (InterruptGuard, which ends the process by the signal)
// until its last file is written. The optimizers' progress lines go to
// standard output when it is a file or pipe, to a terminal only with
// --verbose, nowhere with --quiet; when standard error is a terminal it
// shows the progress line of the run (ProgressLine, ProgressLineSink),
// taken off before the summary. Returns the exit status: 0 the run
// completed (or the help, the version or the parameter set was printed), 1
// the run failed (the folder in use by another run included), 2 the command
// line or the parameter set is not usable (one line on standard error for
// each problem, nothing written).
class Launcher {
 public:
  static int run(int argc, const char* const* argv);
};
