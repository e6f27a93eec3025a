/*
 * Checks that formula text is compiled into a callable object or refused with a message and a
 * position. The constructor takes the text, the variable names and the constants, and a call then
 * passes the variables' values in the order of those names. Accepted formulas are compared by
 * value and by the variables they depend on, refused ones by what the ExpressionError says. The
 * last test evaluates copies of one formula on several threads.
 */
#include "expression/expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

// Known to the formulas by name but not counted as variables: theta*(1 - x) + t at x = 0.25, t = 3
// is 2 * 0.75 + 3 = 4.5.
const Expression::Constants kConstants = {{"theta", 2.0}, {"s", 0.5}};

struct GoodCase {
  const char* name;
  const char* text;
  double x, t;
  // Worked by hand.
  double value;
  bool usesX, usesT;
};

void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class GoodExpressionTest : public testing::TestWithParam<GoodCase> {};

TEST_P(GoodExpressionTest, ValueAndVariablesUsed) {
  const GoodCase& c = GetParam();
  const Expression e(c.text, {"x", "t"}, kConstants);
  // Allows a few units in the last place, because the hand-worked products may round differently
  // from the evaluated formula.
  EXPECT_DOUBLE_EQ(e(c.x, c.t), c.value);
  EXPECT_EQ(e.uses("x"), c.usesX);
  EXPECT_EQ(e.uses("t"), c.usesT);
  EXPECT_EQ(e.isConstant(), !c.usesX && !c.usesT);
}

// The power binds tighter than the minus sign: -x^2 + s^2 at x = 3 is -9 + 0.25 = -8.75, not 9.25.
// The conditional is evaluated at t = 1, right on the bound that <= includes.
INSTANTIATE_TEST_SUITE_P(
    Formulas, GoodExpressionTest,
    testing::Values(
        GoodCase{"ConstantsAndVariables", "theta*(1 - x) + t", 0.25, 3.0, 2.0 * 0.75 + 3.0, true,
                 true},
        GoodCase{"Number", "3.5", 0.0, 0.0, 3.5, false, false},
        GoodCase{"PowerAndUnaryMinus", "-x^2 + s^2", 3.0, 0.0, -9.0 + 0.25, true, false},
        // 1 / (s sqrt(2 pi)) at the mean, exp(-1/2) of it one deviation away.
        GoodCase{"NormalAtItsMean", "normal(x, 1, s)", 1.0, 0.0, 0.7978845608028654, true, false},
        GoodCase{"NormalOneDeviationAway", "normal(x, 1, s)", 1.5, 0.0,
                 0.7978845608028654 * 0.6065306597126334, true, false},
        // At x = e^m the log-normal density is 1 / (x s sqrt(2 pi)).
        GoodCase{"LogNormalAtItsMedian", "lognormal(x, 1, s)", std::exp(1.0), 0.0,
                 0.7978845608028654 / std::exp(1.0), true, false},
        GoodCase{"LogNormalLeftOfZero", "lognormal(x, 1, s)", -1.0, 0.0, 0.0, true, false},
        GoodCase{"Conditional", "x > 0 && t <= 1 ? 1 : 0", 0.5, 1.0, 1.0, true, true},
        GoodCase{"Equality", "x == 2", 2.0, 0.0, 1.0, true, false},
        GoodCase{"Pi", "sin(pi*t/2)", 0.0, 1.0, 1.0, false, true}),
    [](const testing::TestParamInfo<GoodCase>& info) { return info.param.name; });

struct BadCase {
  const char* name;
  const char* text;
  // A part of the message, and the character it names (0: the whole text).
  const char* message;
  int character;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadExpressionTest : public testing::TestWithParam<BadCase> {};

TEST_P(BadExpressionTest, RefusedWithThePlace) {
  const BadCase& c = GetParam();
  try {
    const Expression e(c.text, {"x", "t"}, kConstants);
    // Reached only if the constructor did not throw, which is itself the failure.
    FAIL() << "accepted " << c.text;
  } catch (const ExpressionError& e) {
    // Looks for a part of the message, so the wording around it is free to change.
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    EXPECT_EQ(e.character(), c.character) << e.what();
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
  }
}

// Characters are counted from 1: in "x +* 2" the star is number 4. An error at the end is placed
// one past the last character, so the five characters of "sin(x" give 6.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, BadExpressionTest,
    testing::Values(BadCase{"UnknownConstant", "thta*x",
                            "unknown name \"thta\" at character 1; did you mean \"theta\"?", 1},
                    BadCase{"UnknownFunction", "x + nrmal(x, 0, 1)",
                            "unknown name \"nrmal\" at character 5; did you mean \"normal\"?", 5},
                    BadCase{"VariableOfAnotherDimension", "y - x",
                            "unknown name \"y\" at character 1", 1},
                    BadCase{"DoubleOperator", "x +* 2", "does not parse at character 4", 4},
                    BadCase{"MissingParenthesis", "sin(x", "does not parse at the end", 6},
                    BadCase{"StrayCharacter", "x $ 2", "does not parse at character 3", 3},
                    BadCase{"TooFewArguments", "normal(x, 1)", "Too few parameters", 12},
                    BadCase{"Assignment", "x = 3", "assigns with \"=\" at character 3", 3},
                    BadCase{"TwoValues", "x, 2", "gives 2 values", 0},
                    BadCase{"Empty", "", "is empty", 0}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

// A copy is compiled anew: it evaluates on its own variables, so that two
// threads can evaluate the same formula at once.
TEST(ExpressionTest, CopiesEvaluateIndependentlyOnThreads) {
  const Expression drift("theta*(s - x)", {"x", "t"}, kConstants);
  std::vector<double> sums(4, 0.0);
  {
    // The inner block ends the life of the threads: each jthread joins when destroyed, so the sums
    // are complete before they are read below.
    std::vector<std::jthread> threads;
    for (int k = 0; k < 4; ++k) {
      // The copy is made in the capture, on the main thread and before the new thread starts. k is
      // captured by value because the loop goes on changing it.
      threads.emplace_back([&, k, own = Expression(drift)] {
        for (int i = 0; i < 10000; ++i) {
          // Each thread writes only its own element, so no lock is needed.
          sums[k] += own(k + i * 1e-4, 0.0);
        }
      });
    }
  }
  for (int k = 0; k < 4; ++k) {
    double expected = 0.0;
    for (int i = 0; i < 10000; ++i) {
      // Adds the same terms in the same order as the thread did, with theta = 2 and s = 0.5 put
      // in, so that rounding builds up alike in both sums.
      expected += 2.0 * (0.5 - (k + i * 1e-4));
    }
    EXPECT_DOUBLE_EQ(sums[k], expected);
  }
}

}  // namespace
