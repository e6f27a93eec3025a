#pragma once

#include <fstream>
#include <string>
#include <vector>

// Every text file the program writes goes through this class. It opens the
// file (truncating or appending), hands out the stream with its default
// formatting untouched, and reports a file that cannot be opened, or whose
// writes fail, with one line on standard error naming the file and the
// reason. The run goes on without that file's output; the failure is counted
// so that the program can end with a non-zero exit status.
class OutputFile {
 public:
  enum class Mode { Truncate, Append };

  explicit OutputFile(const std::string& name, Mode mode = Mode::Truncate);
  ~OutputFile();

  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The stream to write to. When the file could not be opened the stream is
  // in the failed state and every write to it is skipped.
  std::ostream& stream() { return out; }

  bool isOpen() const { return opened; }
  const std::string& name() const { return fileName; }

  // Flushes and closes the file; reports a write error once. Called by the
  // destructor when not called before.
  void close();

  // Before a run writes anything: throws RunError, with one line naming the
  // first path and the reason, unless every path can be opened for writing.
  // Nothing is truncated: an existing file is opened without truncation, a
  // missing one is created and removed again, so the folder is left as it
  // was either way.
  static void requireWritable(const std::vector<std::string>& paths);

  // Number of output files of this process that could not be opened or
  // written completely.
  static int failureCount();
  static void resetFailureCount();

 private:
  void reportFailure(const char* what, int errorNumber);

  std::string fileName;
  std::ofstream out;
  bool opened = false;
  bool closed = false;
};
