#pragma once

#include <array>
#include <ostream>
#include <streambuf>

// Standard output of a run: the progress lines, the echo of a control
// history, the summary. While an object lives, the stream it was given
// writes through a buffer of its own onto the descriptor, flushed wherever
// the stream is flushed (every line), and the first write that fails is
// remembered with its reason; the stream then stops writing. A descriptor
// that is closed when the object is made counts as such a failure, and is
// opened on /dev/null so that no file of the run can take its number (the
// lines would land in that file). SIGPIPE is ignored: a reader that went
// away makes writes fail, it does not end the run, so the result files are
// still written.
class StandardOutput {
 public:
  StandardOutput(std::ostream& stream, int fd);
  ~StandardOutput();

  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  // Flushes the stream. True when every write succeeded; otherwise writes
  // one line naming the failure to errors.
  bool finish(std::ostream& errors);

  // Opens /dev/null on fd when fd is closed (flags as for open); returns
  // whether it was closed. For the three standard descriptors, before any
  // file is opened.
  static bool occupyIfClosed(int fd, int flags);

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(int fd);
    int failure() const { return firstError; }
    void fail(int error);

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    bool writeOut();

    int fd;
    int firstError = 0;
    std::array<char, 4096> data{};
  };

  std::ostream& stream;
  Buffer buffer;
  std::streambuf* previous;
};
