#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The control history of an earlier run, its control.txt, read as the
// initial guess of a new run. The closed loop writes one line per sampling
// interval holding the controlDim values applied on it, separated by tabs.
// A history serves a run of mpcSteps steps when
//   - it is a regular file: a directory, a FIFO or a device is refused before
//     it is opened (a FIFO or a terminal may block or never end);
//   - its first mpcSteps lines each hold exactly controlDim values separated
//     by blanks or tabs (a history of another grid or control dimension is
//     refused), and mpcSteps is at least the horizon, whose controls the
//     initial guess takes from the first lines;
//   - every one of these values is a decimal number whole (an optional sign,
//     digits, a point, an exponent), finite, and inside [controlLb,
//     controlUb]. The loop prints six significant digits, so a value beyond
//     a bound that prints as the bound does, with six digits, stands for the
//     bound;
//   - the mpcSteps lines end within maxBytes(): 64 bytes per value plus
//     4 KiB, more than twice what a value needs even with 17 digits, a sign,
//     an exponent and its separator.
// Lines after the first mpcSteps are not read: the history of a longer run
// serves a shorter one. The file is only read, never changed.
//
// Every refusal is a RunError of one line that names the file and, for the
// contents, the line and the column; a token it quotes is cut to 40 bytes
// with control bytes escaped.
class ControlHistoryReader {
 public:
  struct Settings {
    int controlDim = 1;
    int mpcSteps = 10;
    int horizon = 1;
    double controlLb = -10.0;
    double controlUb = 10.0;
  };

  explicit ControlHistoryReader(const Settings& settings);

  // The controlDim * mpcSteps values of the file at path, line by line.
  std::vector<double> read(const std::string& path) const;

  // The same checks on the contents of a file already in memory; name stands
  // for the file in the messages.
  std::vector<double> parse(std::string_view text, const std::string& name) const;

  std::size_t maxBytes() const;

 private:
  void parseLine(std::string_view line, int lineNo, double* values, const std::string& name) const;
  double boundedValue(std::string_view token, int lineNo, int column,
                      const std::string& name) const;

  int controlDim;
  int mpcSteps;
  int horizon;
  double controlLb;
  double controlUb;
};
