/*
 * Turns a text file of numbers into one flat array of controls, or throws a RunError at the first
 * thing that does not fit. Reading only gathers bytes, bounded by the line count and a size limit
 * derived from the settings; all judgement of the contents happens afterwards on the text in
 * memory, from lines to tokens to bounded values. The parsing half therefore works without a file.
 * The methods are const and share just the settings, so calls are independent, and a failure never
 * hands back a partly filled array.
 */
#include "mpc/controlhistoryreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/allocation.h"
#include "common/filedescriptor.h"
#include "common/messagetext.h"
#include "common/runerror.h"

namespace {

constexpr std::size_t bytesPerValue = 64;
constexpr std::size_t slackBytes = 4096;
constexpr std::size_t readChunk = 65536;

RunError problem(const std::string& name, const std::string& what) {
  return RunError("fpmpc: " + quotedForMessage(name, quotedPathLength) + ": " + what);
}

// The column is the position of the value within its line, counted from 1, not a character offset.
RunError problemAt(const std::string& name, int lineNo, int column, const std::string& what) {
  return problem(
      name, "line " + std::to_string(lineNo) + ", column " + std::to_string(column) + ": " + what);
}

// An errno of 0 gives "unknown error", so read() clears errno ahead of its system calls to keep a
// stale code from an earlier call out of the message.
std::string systemError(const char* what) {
  return std::string(what) + ": " + (errno != 0 ? std::strerror(errno) : "unknown error");
}

// What a file that is not a regular file is.
const char* fileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

void requireRegularFile(const struct stat& status, const std::string& name) {
  if (!S_ISREG(status.st_mode)) {
    throw problem(name, std::string("is ") + fileKind(status.st_mode) + ", not a regular file");
  }
}

// '\n' is absent because parse() has already cut the text there. Having '\r' here lets lines that
// end in "\r\n" pass without a stray character sticking to the last value.
bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The whitespace-separated tokens of a line, one after the other.
class Tokens {
 public:
  explicit Tokens(std::string_view line) : rest(line) {}
  // Returns false once only separators are left. The token is a view into the line, so it is valid
  // only as long as the caller's text.
  bool next(std::string_view& token) {
    const auto start = std::find_if_not(rest.begin(), rest.end(), isSeparator);
    const auto end = std::find_if(start, rest.end(), isSeparator);
    token = std::string_view(start, static_cast<std::size_t>(end - start));
    rest = std::string_view(end, static_cast<std::size_t>(rest.end() - end));
    return !token.empty();
  }

 private:
  std::string_view rest;
};

enum class Parsed { Number, NotANumber, OutOfRange, NotFinite };

// A token is a number when it is a decimal floating-point number as a
// whole, with an optional leading sign.
Parsed parseNumber(std::string_view token, double& value) {
  // from_chars accepts a leading minus but no plus, so one plus is dropped here. "+-1" and "++1"
  // keep theirs and fail as a whole, instead of slipping through as -1 or 1.
  if (token.size() > 1 && token[0] == '+' && token[1] != '-' && token[1] != '+') {
    token.remove_prefix(1);
  }
  const char* end = token.data() + token.size();
  const auto result = std::from_chars(token.data(), end, value, std::chars_format::general);
  // The end check comes first in importance: "1e999" is out of range, while "1e999x" falls through
  // to the next test and is not a number.
  if (result.ec == std::errc::result_out_of_range && result.ptr == end) {
    return Parsed::OutOfRange;
  }
  if (result.ec != std::errc() || result.ptr != end) {
    return Parsed::NotANumber;
  }
  // from_chars also reads "inf" and "nan" successfully, so finiteness needs its own test.
  return std::isfinite(value) ? Parsed::Number : Parsed::NotFinite;
}

// The text the closed loop writes for a value: the stream default, six
// significant digits in general notation.
std::string printed(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

}  // namespace

ControlHistoryReader::ControlHistoryReader(const Settings& settings)
    : controlDim(settings.controlDim),
      mpcSteps(settings.mpcSteps),
      horizon(settings.horizon),
      controlLb(settings.controlLb),
      controlUb(settings.controlUb) {}

// With controlDim = 1 and mpcSteps = 10 this is 10 * 64 + 4096 = 4736 bytes. Negative settings
// count as 0, and a product too large for the slack to be added saturates at the largest size_t
// instead of wrapping to a small limit.
std::size_t ControlHistoryReader::maxBytes() const {
  const auto values = static_cast<std::size_t>(std::max(controlDim, 0)) *
                      static_cast<std::size_t>(std::max(mpcSteps, 0));
  const std::size_t most = std::numeric_limits<std::size_t>::max();
  return values > (most - slackBytes) / bytesPerValue ? most : values * bytesPerValue + slackBytes;
}

std::vector<double> ControlHistoryReader::read(const std::string& path) const {
  // The kind of file is checked before it is opened, and again on what was
  // opened, should the name have been replaced in between.
  struct stat status {};
  errno = 0;
  if (::stat(path.c_str(), &status) != 0) {
    throw problem(path, systemError("cannot open for reading"));
  }
  requireRegularFile(status, path);
  errno = 0;
  // O_NONBLOCK keeps the open from hanging if a FIFO has taken the name since the check above, and
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    throw problem(path, systemError("cannot open for reading"));
  }
  if (::fstat(file.get(), &status) != 0) {
    throw problem(path, systemError("cannot open for reading"));
  }
  requireRegularFile(status, path);

  // Read until the mpcSteps lines are complete, the file ends, or the text
  // is longer than any history of this run; parse() tells which.
  const std::size_t limit = maxBytes();
  std::string text;
  std::size_t lineEnds = 0;
  while (lineEnds < static_cast<std::size_t>(std::max(mpcSteps, 0)) && text.size() <= limit) {
    const std::size_t before = text.size();
    const std::size_t room = limit - before;
    // Near the limit one byte more than allowed is requested, so that text.size() > limit can tell
    // a longer file from one of exactly the limit. With a limit of 4736, the first read asks for
    // 4737 bytes.
    text.resize(before + (room < readChunk ? room + 1 : readChunk));
    errno = 0;
    const ssize_t count = ::read(file.get(), text.data() + before, text.size() - before);
    if (count < 0 && errno == EINTR) {
      // Drops the bytes added for the interrupted read, which would otherwise stay in the text as
      // zeros.
      text.resize(before);
      continue;
    }
    if (count < 0) {
      throw problem(path, systemError("read error"));
    }
    text.resize(before + static_cast<std::size_t>(count));
    if (count == 0) {
      break;
    }
    // Counts newlines in the new bytes only; a final line without one is left for parse() to
    // accept.
    lineEnds += static_cast<std::size_t>(
        std::count(text.begin() + static_cast<std::ptrdiff_t>(before), text.end(), '\n'));
  }
  return parse(text, path);
}

std::vector<double> ControlHistoryReader::parse(std::string_view text,
                                                const std::string& name) const {
  if (horizon > mpcSteps) {
    throw problem(name, "the initial guess needs the controls of horizon = " +
                            std::to_string(horizon) + " sampling intervals, more than the " +
                            "mpcSteps = " + std::to_string(mpcSteps) + " lines read");
  }
  std::vector<double> values =
      allocateArray<double>(static_cast<long long>(controlDim) * std::max(mpcSteps, 0));
  const std::size_t limit = maxBytes();
  std::size_t start = 0;
  for (int lineNo = 1; lineNo <= mpcSteps; ++lineNo) {
    // After a final newline start equals the text size, and after an unterminated last line it is
    // one past it; both mean no further line. An empty line in the middle still counts as a line,
    // with zero values.
    if (start >= text.size()) {
      throw problem(name, (text.empty() ? std::string("is empty")
                                        : "ends after line " + std::to_string(lineNo - 1)) +
                              ", but mpcSteps = " + std::to_string(mpcSteps) +
                              " lines of controls are needed");
    }
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    // The offset is measured from the start of the text, not of the line. This also stops a last
    // line that read() cut off at the limit from being parsed as if it were whole.
    if (end > limit) {
      throw problem(
          name, "line " + std::to_string(lineNo) + " does not end within " + std::to_string(limit) +
                    " bytes, far more than a history of " + std::to_string(mpcSteps) +
                    " lines of controlDim = " + std::to_string(controlDim) + " values needs");
    }
    parseLine(text.substr(start, end - start), lineNo,
              values.data() + static_cast<std::size_t>(lineNo - 1) * controlDim, name);
    start = end + 1;
  }
  return values;
}

void ControlHistoryReader::parseLine(std::string_view line, int lineNo, double* values,
                                     const std::string& name) const {
  // Counting before converting guarantees that the second pass writes exactly controlDim entries
  // and cannot run into the next line's part of the array.
  long long width = 0;
  std::string_view token;
  for (Tokens tokens(line); tokens.next(token);) {
    ++width;
  }
  if (width != controlDim) {
    throw problem(name, "line " + std::to_string(lineNo) + " holds " + std::to_string(width) +
                            (width == 1 ? " value" : " values") + ", but controlDim = " +
                            std::to_string(controlDim) + " are needed per line");
  }
  int column = 0;
  for (Tokens tokens(line); tokens.next(token);) {
    values[column] = boundedValue(token, lineNo, column + 1, name);
    ++column;
  }
}

double ControlHistoryReader::boundedValue(std::string_view token, int lineNo, int column,
                                          const std::string& name) const {
  auto refuse = [&](const std::string& what) {
    return problemAt(name, lineNo, column, quotedForMessage(token, quotedTokenLength) + what);
  };
  double value = 0.0;
  switch (parseNumber(token, value)) {
    case Parsed::NotANumber:
      throw refuse(" is not a number");
    case Parsed::OutOfRange:
      throw refuse(" is beyond the range of a double");
    case Parsed::NotFinite:
      throw refuse(" is not a finite number");
    case Parsed::Number:
      break;
  }
  if (value >= controlLb && value <= controlUb) {
    return value;
  }
  // The value is finite and outside the interval here, so just one bound can be the one it
  // overshot. With controlUb = 0.6666666, a stored 0.666667 lies above it but prints the same, and
  // the exact bound is returned; 0.66667 prints differently and is refused.
  const double bound = value < controlLb ? controlLb : controlUb;
  if (printed(value) == printed(bound)) {
    return bound;
  }
  throw refuse(" lies outside the control bounds [controlLb, controlUb] = [" +
               exactNumberText(controlLb) + ", " + exactNumberText(controlUb) + "]");
}
