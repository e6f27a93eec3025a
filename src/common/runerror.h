#pragma once

#include <stdexcept>
#include <string>

// A setting or an input that leaves the run without a usable start: thrown
// before the first result file is opened, with one line of text naming what
// is wrong. The program entry writes that line on standard error and ends
// the run with a failure status.
class RunError : public std::runtime_error {
 public:
  explicit RunError(const std::string& message) : std::runtime_error(message) {}
};
