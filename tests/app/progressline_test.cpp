// The line at the bottom of a terminal: drawn in place, cut to the width,
// cleared by every other write to the streams it watches, closed for good.

#include "app/progressline.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

const std::string kRedraw = "\r";
const std::string kToEnd = "\033[K";
const std::string kClear = "\r\033[K";

// A terminal 20 columns wide and standard output on it, both streams held
// by the line while it lives.
struct Terminal {
  std::ostringstream err;
  std::ostringstream out;
  int columns = 20;
};

TEST(ProgressLineTest, DrawsInPlaceCutToOneColumnLessThanTheTerminal) {
  Terminal t;
  ProgressLine line(t.err, nullptr, [&t] { return t.columns; });
  EXPECT_FALSE(line.shown());
  line.show("step 1 of 2");
  line.show("step 1 of 2");  // the same text: nothing to draw
  line.show("step 2 of 2, 0:01 elapsed");
  t.columns = 0;  // unknown: 80 columns
  line.show(std::string(100, 'x'));
  EXPECT_TRUE(line.shown());
  EXPECT_EQ(t.err.str(), kRedraw + "step 1 of 2" + kToEnd + kRedraw + "step 2 of 2, 0:01 e" +
                             kToEnd + kRedraw + std::string(79, 'x') + kToEnd);
}

TEST(ProgressLineTest, ClearsOnlyWhatIsShownAndNothingIsShownAfterClose) {
  Terminal t;
  {
    ProgressLine line(t.err, nullptr, [&t] { return t.columns; });
    line.clear();
    line.show("a");
    line.clear();
    line.clear();
    line.show("a");  // cleared: drawn again
    line.close();
    EXPECT_FALSE(line.shown());
    line.show("b");
  }
  EXPECT_EQ(t.err.str(), kRedraw + "a" + kToEnd + kClear + kRedraw + "a" + kToEnd + kClear);
}

// What the program writes on standard error and on standard output of the
// same terminal starts at the left margin: the line is cleared before it,
// the bytes pass unchanged and in order, and the next show() draws the line
// under them. Afterwards both streams write to their own buffers again.
TEST(ProgressLineTest, OtherWritesClearTheLineFirstAndPassUnchanged) {
  Terminal t;
  {
    ProgressLine line(t.err, &t.out, [&t] { return t.columns; });
    t.out << "before\n";
    line.show("step 1");
    t.out << "step = 0, resnewton: " << 0.5 << std::endl;
    EXPECT_FALSE(line.shown());
    t.out << "more\n";
    line.show("step 1");
    t.err << "fpmpc: failed" << std::endl;
  }
  t.err << "after\n";
  t.out << "after\n";
  EXPECT_EQ(t.out.str(), "before\nstep = 0, resnewton: 0.5\nmore\nafter\n");
  EXPECT_EQ(t.err.str(), kRedraw + "step 1" + kToEnd + kClear + kRedraw + "step 1" + kToEnd +
                             kClear + "fpmpc: failed\nafter\n");
}

}  // namespace
