#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

// One line of text at the bottom of a terminal, redrawn in place: a
// carriage return, the text cut to one column less than the terminal is
// wide (so that it never wraps and the carriage return finds its start
// again), then ESC [ K, which clears what a longer text before it left
// behind. clear() writes the carriage return and ESC [ K alone.
//
// While the object lives it watches the stream it draws on and, when it is
// given one, the stream of standard output on the same terminal: a write to
// either clears the line first, so that what they print starts at the left
// margin and is not mixed with the line; the line stays cleared until the
// next show(). close() clears it for good, and later texts are not shown
// (the end of a run, before its summary; an interrupt, before its message).
// Every call may come from any thread.
class ProgressLine {
 public:
  // terminal: the stream the line is drawn on, through the buffer it has
  // now; sharedOutput: standard output when it writes to the same terminal,
  // else nullptr; columns: the terminal's width at the time of the call (0
  // when it is not known, which counts as 80).
  ProgressLine(std::ostream& terminal, std::ostream* sharedOutput, std::function<int()> columns);
  // close(), and both streams get their buffers back.
  ~ProgressLine();

  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Draws `text` (one line of printable ASCII) unless it is the text shown
  // already or the line is closed.
  void show(const std::string& text);
  // Removes the line from the terminal when it is shown.
  void clear();
  void close();
  // Whether the line is on the terminal now.
  bool shown() const;

  // The width of the terminal on descriptor fd, 0 when it is not known.
  static int terminalColumns(int fd);

 private:
  // The buffer of a watched stream: makes room, then passes every character
  // on to the stream's own buffer unchanged.
  class Watch : public std::streambuf {
   public:
    Watch(ProgressLine& line, std::streambuf* target) : line(line), target(target) {}
    std::streambuf* original() const { return target; }

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    ProgressLine& line;
    std::streambuf* target;
  };

  // Before a watched write.
  void makeRoom();
  // Under the mutex.
  void erase();
  void write(const std::string& bytes);

  std::ostream& terminal;
  std::ostream* sharedOutput;
  std::function<int()> columns;
  Watch terminalWatch;
  Watch outputWatch;
  mutable std::mutex mutex;
  std::string text;
  bool onTerminal = false;
  bool closed = false;
  // A watched write cleared the line: standard output is flushed before
  // the line comes back under what it printed.
  bool clearedByWrite = false;
};
