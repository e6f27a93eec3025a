/*
 * Puts a fixed buffer between an output stream and a file descriptor for as long as the object
 * lives. Characters gather until the buffer is full or the stream is flushed; both routes go
 * through writeOut, which keeps the first error. finish turns that stored error into a message and
 * a return value.
 */
#include "app/standardoutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

StandardOutput::Buffer::Buffer(int fd) : fd(fd) { setp(data.data(), data.data() + data.size()); }

void StandardOutput::Buffer::fail(int error) {
  if (firstError == 0) {
    // Zero means no failure, so a write that returned 0 without setting errno is recorded as EIO.
    firstError = error != 0 ? error : EIO;
  }
}

bool StandardOutput::Buffer::writeOut() {
  const char* next = pbase();
  const char* const end = pptr();
  while (firstError == 0 && next < end) {
    const ssize_t written = ::write(fd, next, static_cast<std::size_t>(end - next));
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      fail(errno);
    } else {
      // write may take only part: of 100 pending bytes with 60 taken, the loop goes round for the
      // other 40.
      next += written;
    }
  }
  // After a failure the rest is dropped: the stream is failed from now on.
  setp(data.data(), data.data() + data.size());
  return firstError == 0;
}

StandardOutput::Buffer::int_type StandardOutput::Buffer::overflow(int_type c) {
  if (!writeOut()) {
    return traits_type::eof();
  }
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int StandardOutput::Buffer::sync() { return writeOut() ? 0 : -1; }

StandardOutput::StandardOutput(std::ostream& stream, int fd)
    : stream(stream), buffer(fd), previous(stream.rdbuf()) {
  std::signal(SIGPIPE, SIG_IGN);
  if (occupyIfClosed(fd, O_WRONLY)) {
    buffer.fail(EBADF);
  }
  stream.rdbuf(&buffer);
}

StandardOutput::~StandardOutput() {
  // The flush must come first, while the stream still points at this buffer.
  stream.flush();
  stream.rdbuf(previous);
}

bool StandardOutput::finish(std::ostream& errors) {
  stream.flush();
  if (buffer.failure() == 0) {
    return true;
  }
  errors << "fpmpc: error writing standard output: " << std::strerror(buffer.failure())
         << std::endl;
  return false;
}

bool StandardOutput::occupyIfClosed(int fd, int flags) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
    return false;
  }
  const int opened = ::open("/dev/null", flags);
  // open returns the lowest free number: with 0 and 1 both closed, asking for 1 yields 0, which is
  // then moved.
  if (opened >= 0 && opened != fd) {
    ::dup2(opened, fd);
    ::close(opened);
  }
  return true;
}
