/*
 * Swaps the buffers of the watched streams for Watch objects, so that characters written through
 * either stream first pass makeRoom(), which erases the line, and then reach the stream's original
 * buffer. show() puts the line back and flushes standard output before it draws when such a write
 * had erased it. Drawing and erasing end in write(), which goes to the terminal's original buffer.
 * The flags and the text are shared between threads and are read and changed under the mutex.
 */
#include "app/progressline.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <utility>

namespace {

constexpr const char* kToLineStart = "\r";
constexpr const char* kClearToEnd = "\033[K";
constexpr int kUnknownColumns = 80;

}  // namespace

ProgressLine::Watch::int_type ProgressLine::Watch::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  line.makeRoom();
  return target->sputc(traits_type::to_char_type(c));
}

std::streamsize ProgressLine::Watch::xsputn(const char* s, std::streamsize n) {
  line.makeRoom();
  return target->sputn(s, n);
}

int ProgressLine::Watch::sync() { return target->pubsync(); }

ProgressLine::ProgressLine(std::ostream& terminal, std::ostream* sharedOutput,
                           std::function<int()> columns)
    : terminal(terminal),
      sharedOutput(sharedOutput),
      columns(std::move(columns)),
      terminalWatch(*this, terminal.rdbuf()),
      outputWatch(*this, sharedOutput != nullptr ? sharedOutput->rdbuf() : nullptr) {
  // Both Watch objects took the present buffers in the initializer list, so they must be built
  // before the buffers are replaced here.
  terminal.rdbuf(&terminalWatch);
  if (sharedOutput != nullptr) {
    sharedOutput->rdbuf(&outputWatch);
  }
}

ProgressLine::~ProgressLine() {
  close();
  // The Watch objects end with this object, so a stream that kept one as its buffer would write
  // through a dangling pointer.
  if (sharedOutput != nullptr) {
    sharedOutput->flush();
    sharedOutput->rdbuf(outputWatch.original());
  }
  terminal.rdbuf(terminalWatch.original());
}

void ProgressLine::show(const std::string& newText) {
  bool flushOutput = false;
  {
    const std::lock_guard<std::mutex> held(mutex);
    // The flag is copied under the mutex and the flush runs without it, so a slow output does not
    // hold up other threads in makeRoom().
    flushOutput = clearedByWrite && sharedOutput != nullptr;
  }
  if (flushOutput) {
    sharedOutput->flush();
  }
  const std::lock_guard<std::mutex> held(mutex);
  if (closed || (onTerminal && newText == text)) {
    return;
  }
  const int width = columns();
  // A width of 0 leaves room for 79 characters, a width of 1 for none.
  const std::size_t room = static_cast<std::size_t>((width > 0 ? width : kUnknownColumns) - 1);
  // The uncut text is kept, so the comparison above also notices a change beyond the cut.
  text = newText;
  std::string bytes = kToLineStart;
  bytes.append(text, 0, room);
  bytes += kClearToEnd;
  write(bytes);
  onTerminal = true;
  clearedByWrite = false;
}

void ProgressLine::clear() {
  const std::lock_guard<std::mutex> held(mutex);
  erase();
}

void ProgressLine::close() {
  const std::lock_guard<std::mutex> held(mutex);
  erase();
  closed = true;
}

bool ProgressLine::shown() const {
  const std::lock_guard<std::mutex> held(mutex);
  return onTerminal;
}

int ProgressLine::terminalColumns(int fd) {
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) {
    return 0;
  }
  return size.ws_col;
}

void ProgressLine::makeRoom() {
  const std::lock_guard<std::mutex> held(mutex);
  if (onTerminal) {
    erase();
    clearedByWrite = true;
  }
}

void ProgressLine::erase() {
  if (onTerminal) {
    write(std::string(kToLineStart) + kClearToEnd);
    onTerminal = false;
  }
}

void ProgressLine::write(const std::string& bytes) {
  // Writing through the stream itself would enter makeRoom() and lock the mutex a second time in
  // the same thread.
  std::streambuf* target = terminalWatch.original();
  target->sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  target->pubsync();
}
