#include "common/outputfile.h"

#include <cerrno>
#include <cstring>
#include <iostream>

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
  std::cerr << "fpmpc: " << what << " \"" << fileName
            << "\": " << (errorNumber != 0 ? std::strerror(errorNumber) : "unknown error")
            << std::endl;
}

int OutputFile::failureCount() { return outputFailures; }

void OutputFile::resetFailureCount() { outputFailures = 0; }
