#pragma once

#include <mutex>

// Where the run of this process stands, for whatever stops it from outside
// (an interrupt). The files of a run pass from one complete state to the
// next at a few points: the start, when every file is truncated and the
// reports are written, the commit of each file's pending lines, and the
// commit of a closed-loop step's lines to all result files together. Each
// such point holds the lock of hold(); a stop from outside takes the same
// lock, so that it falls between two of them, never inside one, and reads
// the stage below to say what the files hold. The lock is recursive: a
// step's commit holds it around the commits of its files.
class RunProgress {
 public:
  enum class Stage {
    Preparing,  // nothing written yet: the folder is as it was
    Running,    // the files were truncated; finishedSteps steps are complete
    Finished    // the closed loop has written its totals
  };
  struct State {
    Stage stage = Stage::Preparing;
    int finishedSteps = 0;
    int steps = 0;
  };

  static std::unique_lock<std::recursive_mutex> hold();

  // Under hold(): the files of a run of `steps` closed-loop steps have been
  // truncated; a step has been committed; the totals have been written.
  static void start(int steps);
  static void finishStep(int finishedSteps);
  static void finish();

  // Under hold().
  static State state();
};
