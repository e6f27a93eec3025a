// What a user at a terminal sees of a run, on a pseudo-terminal: the
// progress line on standard error only when it is a terminal, drawn in
// place, never mixed with other text and gone at the end; the optimizers'
// lines on a terminal only with --verbose; and standard output into a file
// or pipe as it has always been.

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "support/binaryrun.h"
#include "support/scratchdir.h"
#include "support/terminalrun.h"

namespace {

using fpmpctest::BinaryRun;
using fpmpctest::masked;
using fpmpctest::runBinary;
using fpmpctest::ScratchDir;
using fpmpctest::TerminalRun;
using fpmpctest::with;

// A terminal's bytes taken apart: the texts of the progress line (each
// drawn as a carriage return, the text and ESC [ K; "" for a clear) and
// everything else in order. `mixed` when other text followed a drawn line on
// its row, or a line was drawn after part of another row: either leaves a
// row with both. `clean` when no drawn line was left at the end.
struct Screen {
  std::vector<std::string> lines;
  std::string rest;
  bool mixed = false;
  bool clean = true;
};

Screen screen(const std::string& terminal) {
  Screen s;
  enum class Row { Empty, Drawn, Text } row = Row::Empty;
  for (std::size_t i = 0; i < terminal.size();) {
    if (terminal[i] == '\r') {
      const std::size_t end = terminal.find("\033[K", i);
      const std::string text = terminal.substr(i + 1, end - i - 1);
      if (end == std::string::npos || text.find('\n') != std::string::npos) {
        s.mixed = true;
        break;
      }
      s.mixed = s.mixed || row == Row::Text;
      s.lines.push_back(text);
      row = text.empty() ? Row::Empty : Row::Drawn;
      i = end + 3;
      continue;
    }
    s.mixed = s.mixed || row == Row::Drawn;
    s.rest += terminal[i];
    row = terminal[i] == '\n' ? Row::Empty : Row::Text;
    ++i;
  }
  s.clean = row != Row::Drawn;
  return s;
}

// Whether every text drawn is a line of the closed loop or of the check
// after it, and the first is the loop's first step at its start.
::testing::AssertionResult progressLines(const Screen& s, int steps) {
  if (s.lines.empty() ||
      s.lines.front() != "fpmpc: step 1 of " + std::to_string(steps) + ", 0:00 elapsed") {
    return ::testing::AssertionFailure()
           << "first line \"" << (s.lines.empty() ? "" : s.lines.front()) << "\"";
  }
  for (const std::string& text : s.lines) {
    if (!text.empty() && text.rfind("fpmpc: step ", 0) != 0 &&
        text.rfind("fpmpc: validation, interval ", 0) != 0) {
      return ::testing::AssertionFailure() << "line \"" << text << "\"";
    }
  }
  return ::testing::AssertionSuccess();
}

struct LayoutCase {
  const char* name;
  std::vector<std::string> arguments;
  int steps;
  bool outputOnTerminal;
  // The arguments of the run, into files, whose standard error and output
  // together are the rest of what the terminal shows.
  std::vector<std::string> sameText;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class TerminalLayoutTest : public testing::TestWithParam<LayoutCase> {};

// The default run with standard error on a terminal: the line there, and
// standard output (in a file) byte for byte that of the run with both in
// files, which writes nothing on standard error; with standard output on
// the terminal too, the summary alone after the line, or with --verbose
// every line the run writes into a file; a run that stops, its one line on
// standard error and its summary, each at the left margin.
TEST_P(TerminalLayoutTest, ProgressLineOnlyOnATerminalAndNeverMixedWithOtherText) {
  const LayoutCase& c = GetParam();
  ScratchDir scratch;
  TerminalRun terminal(c.arguments, scratch.path(), c.outputOnTerminal);
  const TerminalRun::Result seen = terminal.finish();
  const BinaryRun files = runBinary(c.sameText, scratch.path());
  EXPECT_EQ(seen.status, files.status) << seen.terminal;

  const Screen s = screen(seen.terminal);
  EXPECT_FALSE(s.mixed) << seen.terminal;
  EXPECT_TRUE(s.clean) << seen.terminal;
  EXPECT_TRUE(progressLines(s, c.steps));
  if (c.outputOnTerminal) {
    EXPECT_EQ(masked(s.rest), masked(files.err + files.out));
  } else {
    EXPECT_EQ(s.rest, "");
    EXPECT_EQ(files.err, "");
    EXPECT_EQ(masked(seen.out), masked(files.out));
    EXPECT_NE(files.out.find("step = 0, resnewton: "), std::string::npos);
  }
}

const std::vector<std::string> kDiverging = {
    "--set",    "stateDim=49", "--set",    "mpcSteps=6", "--set",
    "dt=0.026", "--set",       "alpha=10", "--set",      "optimizerMaxSteps=100"};

INSTANTIATE_TEST_SUITE_P(
    Layouts, TerminalLayoutTest,
    testing::Values(LayoutCase{"ErrorOnTerminal", {}, 10, false, {}},
                    LayoutCase{"BothOnTerminal", {}, 10, true, {"--quiet"}},
                    LayoutCase{"BothOnTerminalVerbose", {"--verbose"}, 10, true, {}},
                    LayoutCase{"StoppedRun", kDiverging, 6, true, with(kDiverging, {"--quiet"})}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// The check after the loop shows its intervals; into a file nothing of the
// line is written.
TEST(TerminalTest, ValidationShowsItsIntervals) {
  ScratchDir scratch;
  const std::vector<std::string> run = {"--validate",  "--set", "particles=20000", "--set",
                                        "stateDim=19", "--set", "mpcSteps=2",      "--quiet"};
  TerminalRun terminal(run, scratch.path(), true);
  const TerminalRun::Result seen = terminal.finish();
  ASSERT_EQ(seen.status, 0) << seen.terminal;
  const Screen s = screen(seen.terminal);
  EXPECT_FALSE(s.mixed) << seen.terminal;
  EXPECT_TRUE(s.clean) << seen.terminal;
  EXPECT_TRUE(progressLines(s, 2));
  EXPECT_NE(seen.terminal.find("\rfpmpc: validation, interval 1 of 2, "), std::string::npos)
      << seen.terminal;
  EXPECT_EQ(s.rest.rfind("Summary: 2 of 2 steps", 0), 0u) << s.rest;

  const BinaryRun files = runBinary(run, scratch.path());
  EXPECT_EQ(files.status, 0);
  EXPECT_EQ(files.err, "");
}

// An interrupt takes the line off the terminal before its message.
TEST(TerminalTest, InterruptMessageStartsAtTheLeftMargin) {
  ScratchDir scratch;
  TerminalRun terminal({"--set", "mpcSteps=1000"}, scratch.path(), true);
  ASSERT_TRUE(terminal.waitFor("\rfpmpc: step 1 of 1000, "));
  terminal.signal(SIGINT);
  const TerminalRun::Result seen = terminal.finish();
  EXPECT_EQ(seen.status, 128 + SIGINT);
  const Screen s = screen(seen.terminal);
  EXPECT_FALSE(s.mixed) << seen.terminal;
  EXPECT_TRUE(s.clean) << seen.terminal;
  EXPECT_EQ(s.rest.rfind("fpmpc: interrupted by SIGINT ", 0), 0u) << s.rest;
  EXPECT_EQ(fpmpctest::lines(s.rest).size(), 1u) << s.rest;
}

}  // namespace
