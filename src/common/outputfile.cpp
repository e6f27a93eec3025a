#include "common/outputfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "common/messagetext.h"
#include "common/runerror.h"

namespace {
int outputFailures = 0;
}

OutputFile::OutputFile(const std::string& name, Mode mode) : fileName(name) {
  errno = 0;
  out.open(name,
           mode == Mode::Append ? std::ios::out | std::ios::app : std::ios::out | std::ios::trunc);
  opened = out.is_open();
  if (!opened) {
    reportFailure("cannot open", errno);
  }
}

OutputFile::~OutputFile() { close(); }

void OutputFile::close() {
  if (closed) {
    return;
  }
  closed = true;
  if (!opened) {
    return;
  }
  errno = 0;
  out.flush();
  const bool flushed = static_cast<bool>(out);
  out.close();
  if (!flushed || out.fail()) {
    reportFailure("error writing", errno);
  }
}

void OutputFile::reportFailure(const char* what, int errorNumber) {
  ++outputFailures;
  std::cerr << "fpmpc: " << what << " " << quotedForMessage(fileName, quotedPathLength) << ": "
            << (errorNumber != 0 ? std::strerror(errorNumber) : "unknown error") << std::endl;
}

void OutputFile::requireWritable(const std::vector<std::string>& paths) {
  // Non-blocking, so that a FIFO without a reader is refused instead of
  // stopping the check.
  const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (const std::string& path : paths) {
    errno = 0;
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    const bool created = fd >= 0;
    if (!created && errno == EEXIST) {
      errno = 0;
      fd = ::open(path.c_str(), flags);
    }
    if (fd < 0) {
      throw RunError("fpmpc: cannot write " + quotedForMessage(path, quotedPathLength) + ": " +
                     (errno != 0 ? std::strerror(errno) : "unknown error") +
                     " (checked before the run; nothing was written)");
    }
    ::close(fd);
    if (created) {
      ::unlink(path.c_str());
    }
  }
}

int OutputFile::failureCount() { return outputFailures; }

void OutputFile::resetFailureCount() { outputFailures = 0; }
