#include "common/messagetext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Input text in a one-line message: unchanged when short and printable,
// control bytes escaped, cut to the length (a UTF-8 sequence is cut whole).
TEST(MessageText, ShortensAndEscapesInputText) {
  EXPECT_EQ(shortenedForMessage("lambda=0.1", 40), "lambda=0.1");
  EXPECT_EQ(quotedForMessage("four", 40), "\"four\"");
  EXPECT_EQ(shortenedForMessage("a\nb\x1b[2J\x7f", 40), "a\\x0ab\\x1b[2J\\x7f");
  EXPECT_EQ(shortenedForMessage(std::string(5'000'000, '7'), 8), "77777777...");
  // "é" is the two bytes C3 A9: a cut after the first byte drops both.
  EXPECT_EQ(shortenedForMessage("caf\xc3\xa9s", 4), "caf...");
  EXPECT_EQ(shortenedForMessage("caf\xc3\xa9s", 5), "caf\xc3\xa9...");
  EXPECT_EQ(quotedForMessage("", 40), "\"\"");
}

// A number a message names reads back as the same double, in the fewest
// digits.
TEST(MessageText, NumbersReadBackExactly) {
  EXPECT_EQ(exactNumberText(10.0), "10");
  EXPECT_EQ(exactNumberText(-2.0 / 3.0), "-0.6666666666666666");
  EXPECT_EQ(exactNumberText(0.6666666), "0.6666666");
  EXPECT_EQ(std::stod(exactNumberText(0.1 + 0.2)), 0.1 + 0.2);
}

}  // namespace
