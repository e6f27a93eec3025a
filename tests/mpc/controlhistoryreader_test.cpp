#include "mpc/controlhistoryreader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "common/runerror.h"
#include "support/scratchdir.h"

namespace {

namespace fs = std::filesystem;
using fpmpctest::readFile;
using fpmpctest::ScratchDir;
using fpmpctest::writeFile;

// Two control components, three steps, horizon 2, bounds [-10, 10] unless a
// case says otherwise.
struct Layout {
  int controlDim = 2;
  int mpcSteps = 3;
  int horizon = 2;
  double lb = -10.0;
  double ub = 10.0;
};

ControlHistoryReader readerFor(const Layout& l) {
  return ControlHistoryReader({l.controlDim, l.mpcSteps, l.horizon, l.lb, l.ub});
}

// The message of a refusal; fails the test when the text is accepted.
std::string refusal(const ControlHistoryReader& reader, const std::string& text) {
  try {
    const std::vector<double> values = reader.parse(text, "control.txt");
    ADD_FAILURE() << "accepted, " << values.size() << " values";
  } catch (const RunError& e) {
    return e.what();
  }
  return "";
}

// Histories that serve: the values are those the text says, line by line.
struct GoodCase {
  const char* name;
  Layout layout;
  std::string text;
  std::vector<double> values;
};

void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class ControlHistoryGoodTest : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ControlHistoryGoodTest, YieldsTheValuesOfTheFirstLines) {
  const GoodCase& c = GetParam();
  EXPECT_EQ(readerFor(c.layout).parse(c.text, "control.txt"), c.values);
}

INSTANTIATE_TEST_SUITE_P(
    Histories, ControlHistoryGoodTest,
    ::testing::Values(
        GoodCase{"AsTheLoopWritesIt",
                 {},
                 "0.5\t-2.5\n1e-07\t-3\n9.99999\t0\n",
                 {0.5, -2.5, 1e-7, -3.0, 9.99999, 0.0}},
        GoodCase{"BlanksSignsAndWindowsLineEnds",
                 {},
                 "  +1.5   -.25\r\n3.\t4E-1\r\n-0 10\r\n",
                 {1.5, -0.25, 3.0, 0.4, -0.0, 10.0}},
        GoodCase{"LastLineWithoutLineFeed", {}, "1 2\n3 4\n5 6", {1, 2, 3, 4, 5, 6}},
        // The history of a longer run serves: lines after the third are not
        // read, whatever they hold.
        GoodCase{"LongerRunsHistory", {}, "1 2\n3 4\n5 6\n7 8 9\nnot read\n", {1, 2, 3, 4, 5, 6}},
        GoodCase{"OneComponentPerLine", {1, 2, 1, -1.0, 0.5}, "0.5\n-1\n", {0.5, -1.0}},
        // A bound the loop printed with six digits stands for the bound:
        // -2/3 and 0.6666666 print as -0.666667 and 0.666667, beyond them.
        GoodCase{"PrintedBoundsAreTheBounds",
                 {2, 1, 1, -2.0 / 3.0, 0.6666666},
                 "-0.666667\t0.666667\n",
                 {-2.0 / 3.0, 0.6666666}},
        GoodCase{"NoSteps", {2, 0, 0, -1.0, 1.0}, "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Histories that cannot serve: one line naming the file and what is wrong,
// where it is.
struct BadCase {
  const char* name;
  Layout layout;
  std::string text;
  const char* problem;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class ControlHistoryBadTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(ControlHistoryBadTest, IsRefusedWithOneLineNamingTheProblem) {
  const BadCase& c = GetParam();
  const std::string message = refusal(readerFor(c.layout), c.text);
  EXPECT_EQ(message.rfind("fpmpc: \"control.txt\": ", 0), 0u) << message;
  EXPECT_NE(message.find(c.problem), std::string::npos) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  EXPECT_LT(message.size(), 200u) << message;
}

const std::string hugeToken(5'000'000, '7');
const std::string longToken = std::string(1000, '1') + "x";

INSTANTIATE_TEST_SUITE_P(
    Histories, ControlHistoryBadTest,
    ::testing::Values(
        BadCase{"Empty", {}, "", "is empty, but mpcSteps = 3 lines"},
        BadCase{"ShorterRunsHistory", {}, "1 2\n3 4\n", "ends after line 2, but mpcSteps = 3"},
        // A history of 3 components (another grid) in a run of 2.
        BadCase{"AnotherGrid",
                {},
                "1 2 3\n4 5 6\n7 8 9\n",
                "line 1 holds 3 values, but controlDim = 2 are needed per line"},
        BadCase{"ShortLine", {}, "1 2\n3\n5 6\n", "line 2 holds 1 value, but controlDim = 2"},
        BadCase{"BlankLine", {}, "1 2\n\n3 4\n5 6\n", "line 2 holds 0 values"},
        BadCase{"Word", {}, "1 2\n3 four\n5 6\n", "line 2, column 2: \"four\" is not a number"},
        BadCase{"TrailingGarbage", {}, "1 2\n3 4.5x\n5 6\n", "line 2, column 2: \"4.5x\" is not"},
        BadCase{"TwoSigns", {}, "1 2\n3 4\n+-5 6\n", "line 3, column 1: \"+-5\" is not a number"},
        BadCase{"HexNumber", {}, "0x1p3 2\n3 4\n5 6\n", "column 1: \"0x1p3\" is not a number"},
        BadCase{"NotANumber", {}, "1 2\n3 nan\n5 6\n", "column 2: \"nan\" is not a finite number"},
        BadCase{"Infinity", {}, "1 2\n3 4\n-inf 6\n", "column 1: \"-inf\" is not a finite number"},
        BadCase{"BeyondDoubles", {}, "1 2\n1e999 4\n5 6\n", "\"1e999\" is beyond the range"},
        BadCase{"AboveUpperBound",
                {},
                "1 2\n3 4\n5 50\n",
                "line 3, column 2: \"50\" lies outside the control bounds "
                "[controlLb, controlUb] = [-10, 10]"},
        BadCase{"LargestDouble", {}, "1.7976931348623157e308 2\n3 4\n5 6\n", "lies outside"},
        BadCase{"BelowLowerBound", {}, "1 2\n3 4\n5 -10.0001\n", "\"-10.0001\" lies outside"},
        // The bound 0.3333336 prints as 0.333334, not as 0.333333.
        BadCase{"BelowABoundThatDoesNotPrintAsIt",
                {2, 1, 1, 0.3333336, 1.0},
                "0.333333 1\n",
                "\"0.333333\" lies outside the control bounds [controlLb, controlUb] = "
                "[0.3333336, 1]"},
        BadCase{"LongTokenIsCut",
                {},
                "1 2\n3 " + longToken + "\n5 6\n",
                "column 2: \"1111111111111111111111111111111111111111...\" is not a number"},
        BadCase{"ControlBytesAreEscaped", {}, "1 2\n3 4\x1b[2J\n5 6\n", "\"4\\x1b[2J\" is not"},
        // A line no history of 3 lines of 2 values reaches: 64 bytes per
        // value and 4 KiB.
        BadCase{"HugeToken",
                {},
                "1 " + hugeToken + "\n3 4\n5 6\n",
                "line 1 does not end within 4480 bytes"},
        BadCase{"HorizonBeyondHistory",
                {2, 3, 4, -10.0, 10.0},
                "1 2\n3 4\n5 6\n",
                "horizon = 4 sampling intervals, more than the mpcSteps = 3 lines"}),
    [](const auto& info) { return std::string(info.param.name); });

// The file as such: only a regular file is read, it is never changed, and a
// file longer than any history of the run serves when its first lines do.
class ControlHistoryFileTest : public ::testing::Test {
 protected:
  std::string readRefusal(const std::string& path) {
    try {
      readerFor({}).read(path);
      ADD_FAILURE() << path << " accepted";
    } catch (const RunError& e) {
      return e.what();
    }
    return "";
  }
  ScratchDir scratch;
};

TEST_F(ControlHistoryFileTest, ReadsTheFirstLinesOfALongerHistory) {
  std::string text = "1\t2\n3\t4\n5\t6\n";
  const Layout layout;
  while (text.size() < 4 * readerFor(layout).maxBytes()) {
    text += "7\t8\n";
  }
  writeFile("control.txt", text);
  EXPECT_EQ(readerFor(layout).read("control.txt"), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  fs::create_symlink("control.txt", "link.txt");
  EXPECT_EQ(readerFor(layout).read("link.txt"), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST_F(ControlHistoryFileTest, RefusesAnythingButARegularFile) {
  fs::create_directory("dir");
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  // A FIFO without a writer would block an open for reading; a device such
  // as /dev/zero never ends.
  EXPECT_NE(readRefusal("missing.txt").find("\"missing.txt\": cannot open for reading: No such"),
            std::string::npos);
  EXPECT_NE(readRefusal("dir").find("\"dir\": is a directory, not a regular file"),
            std::string::npos);
  EXPECT_NE(readRefusal("fifo").find("\"fifo\": is a FIFO, not a regular file"), std::string::npos);
  EXPECT_NE(readRefusal("/dev/zero").find("is a character device, not a regular file"),
            std::string::npos);
}

TEST_F(ControlHistoryFileTest, LeavesARefusedFileAsItWas) {
  const std::string text = "1 2\n3 50\n5 6\n";
  writeFile("control.txt", text);
  const auto modified = fs::last_write_time("control.txt");
  EXPECT_NE(readRefusal("control.txt").find("line 2, column 2"), std::string::npos);
  EXPECT_EQ(readFile("control.txt"), text);
  EXPECT_EQ(fs::last_write_time("control.txt"), modified);
}

}  // namespace
