// Fuzz target of the control-history reader. The first four bytes of an
// input choose the run (controlDim 1-4, mpcSteps 0-5, horizon 1-3, one of
// four pairs of bounds); the rest is the contents of control.txt.
//
// Findings besides crashes, sanitizer reports and hangs:
//   - a refusal that is not one line, or whose text grows with the input;
//   - a history that is accepted although, read independently (lines split
//     at line feeds, tokens at white space, each converted whole by strtod),
//     it does not hold controlDim values on each of its first mpcSteps
//     lines, or a value differs from what the file says (a value beyond a
//     bound must print as that bound does), or lies outside the bounds;
//   - a file read from disk that gives another result than its text.

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/runerror.h"
#include "mpc/controlhistoryreader.h"

namespace {

struct Bounds {
  double lb;
  double ub;
};

constexpr Bounds boundChoices[] = {
    {-10.0, 10.0}, {-2.0 / 3.0, 0.6666666}, {0.0, 0.5}, {-1e300, 1e300}};

void finding(const char* what, std::string_view detail) {
  std::fprintf(stderr, "finding: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::string printed(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

// What the file says, read without the reader: the values of its first
// lines, or false when a line does not hold `width` numbers.
bool independentValues(std::string_view text, int width, int lines, std::vector<double>& values) {
  std::size_t start = 0;
  for (int line = 0; line < lines; ++line) {
    if (start >= text.size()) {
      return false;
    }
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::istringstream in(std::string(text.substr(start, end - start)));
    int count = 0;
    for (std::string token; in >> token; ++count) {
      char* stop = nullptr;
      const double value = std::strtod(token.c_str(), &stop);
      if (*stop != '\0') {
        return false;
      }
      values.push_back(value);
    }
    if (count != width) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

void checkAccepted(const std::vector<double>& values, std::string_view text, int controlDim,
                   int mpcSteps, Bounds bounds) {
  std::vector<double> expected;
  if (!independentValues(text, controlDim, mpcSteps, expected) ||
      expected.size() != values.size()) {
    finding("accepted a history without controlDim numbers on each line", text);
  }
  for (std::size_t k = 0; k < values.size(); ++k) {
    const double v = values[k];
    if (!(v >= bounds.lb && v <= bounds.ub)) {
      finding("accepted a value outside the bounds", text);
    }
    const bool same = v == expected[k] && std::signbit(v) == std::signbit(expected[k]);
    if (!same && printed(v) != printed(expected[k])) {
      finding("accepted value differs from the file", text);
    }
    if (!same && v != bounds.lb && v != bounds.ub) {
      finding("accepted value differs from the file and from the bounds", text);
    }
  }
}

// The same text as a file on disk, through the reader's file path.
std::string readThroughFile(const ControlHistoryReader& reader, std::string_view text,
                            std::vector<double>& values) {
  const int fd = memfd_create("control.txt", MFD_CLOEXEC);
  if (fd < 0) {
    std::abort();
  }
  if (!text.empty() && write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    std::abort();
  }
  std::string message;
  try {
    values = reader.read("/proc/self/fd/" + std::to_string(fd));
  } catch (const RunError& e) {
    message = e.what();
    message = message.substr(message.find("\": ") + 3);
  }
  close(fd);
  return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) {
    return 0;
  }
  const int controlDim = 1 + data[0] % 4;
  const int mpcSteps = data[1] % 6;
  const int horizon = 1 + data[2] % 3;
  const Bounds bounds = boundChoices[data[3] % 4];
  const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);
  const ControlHistoryReader reader({controlDim, mpcSteps, horizon, bounds.lb, bounds.ub});

  std::vector<double> values;
  std::string message;
  try {
    values = reader.parse(text, "control.txt");
    checkAccepted(values, text, controlDim, mpcSteps, bounds);
  } catch (const RunError& e) {
    message = e.what();
    if (message.find('\n') != std::string::npos || message.size() > 300) {
      finding("refusal not one short line", message);
    }
    message = message.substr(message.find("\": ") + 3);
  }

  std::vector<double> fromFile;
  const std::string fileMessage = readThroughFile(reader, text, fromFile);
  if (fileMessage != message || fromFile.size() != values.size()) {
    finding("the file gives another result than its text", message + " | " + fileMessage);
  }
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (!(fromFile[k] == values[k] || (std::isnan(fromFile[k]) && std::isnan(values[k])))) {
      finding("the file gives other values than its text", text);
    }
  }
  return 0;
}
