/*
 * Checks how the parameter table finds, reads and validates run parameters, and how it describes
 * them in text. The value tests start from a fresh example set, change a field through the assign
 * of its row, and then look either at the field or at the list that problems() returns for the
 * whole set. The two stages answer different questions: assign decides whether a value can be read
 * in the field's type, problems() whether the value read is in range and fits the others. A dt of
 * 0, for instance, must pass the first and fail the second.
 */
#include "config/parametertable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "config/fpmpcconfig.h"
#include "config/parameter.h"

namespace {

// Turns a failed lookup into an exception that carries the name, so a mistyped parameter in a test
// case is reported as such instead of dereferencing a null pointer. The reference is to the
// table's own row, not to a copy.
const Parameter& row(const char* name) {
  const Parameter* found = ParameterTable::find(name);
  if (found == nullptr) {
    throw std::invalid_argument(name);
  }
  return *found;
}

TEST(ParameterTableTest, NamesAreUniqueAndThirtyTwoAreListed) {
  // Holds the plain and the listed names together, so a listed name that equals the plain name of
  // an earlier row is caught too.
  std::set<std::string> names;
  int listed = 0;
  int group = 1;
  for (const Parameter& r : ParameterTable::rows()) {
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    // When both names of a row are the same, the insertion just above makes this one fail, so the
    // second condition lets that case through.
    EXPECT_TRUE(names.insert(r.listName()).second || r.listName() == r.name) << r.name;
    // Starting from 1, this also demands that no row has a group below 1, which leaves 0 free as
    // the answer for an unknown group.
    EXPECT_GE(r.group, group) << r.name << ": rows are ordered by group";
    group = r.group;
    listed += r.listed ? 1 : 0;
  }
  EXPECT_EQ(listed, 32);
  // With the rows in ascending order, the last row's group is the highest one, so it must equal
  // the number of groups.
  EXPECT_EQ(group, ParameterTable::groupCount);
}

// The tracking switches are found with and without their underscore; lookup
// is exact otherwise, and the suggestion is the nearest name.
TEST(ParameterTableTest, FindAndSuggest) {
  // Compares addresses: both spellings must lead to the very same row.
  EXPECT_EQ(ParameterTable::find("trackStateOverTime"),
            ParameterTable::find("_trackStateOverTime"));
  EXPECT_NE(ParameterTable::find("_trackControlOverTime"), nullptr);
  EXPECT_EQ(ParameterTable::find("Lambda"), nullptr);
  // A missing letter and a wrong capital are both near misses here, although find() refuses each
  // of them.
  EXPECT_EQ(ParameterTable::nearestName("lamda"), "lambda");
  EXPECT_EQ(ParameterTable::nearestName("Lambda"), "lambda");
  EXPECT_EQ(ParameterTable::nearestName("statedim"), "stateDim");
  EXPECT_EQ(ParameterTable::nearestName("mpcStepSize"), "mpcStepsize");
  EXPECT_EQ(ParameterTable::groupOf("ode"), 6);
  EXPECT_EQ(ParameterTable::groupOf("Ode"), 0);
  EXPECT_EQ(ParameterTable::nearestGroupName("optimiser"), "optimizer");
}

// A value is read whole in the type of its field: text from the command line,
// or typed values from a TOML file.
struct AssignCase {
  // Becomes the last part of the test's name, so it must be unique within the list and made of
  // letters, digits or underscores.
  const char* label;
  const char* name;
  // The C++ type written in the list matters: std::string("49") is text still to be parsed, while
  // 49.0 is already typed and is refused for an integer field.
  SettingValue value;
  bool accepted;
  // Not looked at when accepted is false; those cases just carry 0.
  double expected;  // the field's value afterwards, as a double
};

// GoogleTest finds this overload by the argument's type and prints the label in place of the bytes
// of the struct.
void PrintTo(const AssignCase& c, std::ostream* os) { *os << c.label; }

class AssignTest : public testing::TestWithParam<AssignCase> {};

TEST_P(AssignTest, ReadsWholeValuesOnly) {
  const AssignCase& c = GetParam();
  FPMPCConfig config = ParameterTable::exampleSet(1);
  const Parameter& r = row(c.name);
  // Read before the assignment, because a refused value must leave the field exactly as it was.
  const double before = r.numericValue(config);
  const auto problem = r.assign(config, c.value);
  // An empty optional means success; otherwise it holds the message, which is printed if the
  // expectation fails.
  EXPECT_EQ(!problem.has_value(), c.accepted) << problem.value_or("");
  // The comparison is exact, so decimal text has to give the same double as the literal in the
  // case list.
  EXPECT_EQ(r.numericValue(config), c.accepted ? c.expected : before);
  if (problem) {
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // message begins with the parameter's name.
    EXPECT_EQ(problem->rfind(std::string(c.name) + " must be ", 0), 0u) << *problem;
  }
}

// An integer field takes an exponent if the result is whole and fits an int: 2.5e2 is 250 and
// passes, 1.5e0 is 1.5 and fails, 3e9 exceeds 2147483647. A decimal point without an exponent is
// refused even for a whole value such as 49.0.
INSTANTIATE_TEST_SUITE_P(
    Values, AssignTest,
    testing::Values(
        AssignCase{"Integer", "stateDim", std::string("49"), true, 49},
        AssignCase{"IntegerWithSpaces", "stateDim", std::string(" 49 "), true, 49},
        AssignCase{"IntegerTrailingText", "stateDim", std::string("3x"), false, 0},
        AssignCase{"IntegerAsDecimal", "stateDim", std::string("49.0"), false, 0},
        AssignCase{"IntegerWithExponent", "particles", std::string("1e6"), true, 1e6},
        AssignCase{"IntegerWithExponentAndFraction", "stateDim", std::string("2.5e2"), true, 250},
        AssignCase{"IntegerWithExponentNotWhole", "stateDim", std::string("1.5e0"), false, 0},
        AssignCase{"IntegerWithNegativeExponent", "horizon", std::string("1e-1"), false, 0},
        AssignCase{"IntegerWithExponentBeyondInt", "stateDim", std::string("3e9"), false, 0},
        AssignCase{"IntegerBeyondInt", "stateDim", std::string("3000000000"), false, 0},
        AssignCase{"IntegerEmpty", "horizon", std::string(""), false, 0},
        AssignCase{"Number", "lambda", std::string("0.00123456789"), true, 0.00123456789},
        AssignCase{"NumberPlusSign", "lambda", std::string("+2e-3"), true, 2e-3},
        AssignCase{"NumberOverflow", "lambda", std::string("1e999"), false, 0},
        AssignCase{"NotANumber", "lambda", std::string("nan"), false, 0},
        AssignCase{"Infinity", "dt", std::string("inf"), false, 0},
        AssignCase{"NumberTrailingText", "dt", std::string("0.001s"), false, 0},
        AssignCase{"BoolTrue", "useLinesearch", std::string("true"), true, 1},
        AssignCase{"BoolOne", "useLinesearch", std::string("1"), true, 1},
        AssignCase{"BoolFalse", "preOptimize", std::string("false"), true, 0},
        AssignCase{"BoolTwo", "preOptimize", std::string("2"), false, 0},
        AssignCase{"BoolWord", "preOptimize", std::string("yes"), false, 0},
        AssignCase{"TypedIntegerForNumber", "mpcStepsize", std::int64_t{2}, true, 2},
        AssignCase{"TypedNumberForInteger", "stateDim", 49.0, false, 0},
        AssignCase{"TypedBoolForInteger", "horizon", true, false, 0},
        AssignCase{"TypedIntegerForBool", "useLinesearch", std::int64_t{1}, true, 1},
        AssignCase{"TypedTwoForBool", "useLinesearch", std::int64_t{2}, false, 0},
        AssignCase{"TypedInfinity", "lambda", HUGE_VAL, false, 0}),
    [](const testing::TestParamInfo<AssignCase>& info) { return std::string(info.param.label); });

// A value out of its range names the parameter, the value and what is
// allowed; so do values that do not fit together, checked only once every
// value is in range.
struct ProblemCase {
  const char* label;
  const char* name;
  const char* value;
  // The complete message, compared character for character.
  const char* problem;
};

void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.label; }

class ProblemTest : public testing::TestWithParam<ProblemCase> {};

TEST_P(ProblemTest, NamesParameterValueAndAllowed) {
  const ProblemCase& c = GetParam();
  FPMPCConfig config = ParameterTable::exampleSet(1);
  // No message means the value was read. Without that the set would be unchanged and the check
  // below would say nothing about the value.
  ASSERT_FALSE(row(c.name).assign(config, std::string(c.value)));
  const std::vector<ParameterTable::Problem> problems = ParameterTable::problems(config);
  // Must stop the test on failure, since the next line indexes the first element. Exactly one
  // problem also means that an out-of-range value brings no follow-on message from the checks
  // between parameters.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].text, c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ProblemTest,
    testing::Values(
        ProblemCase{"GridTooCoarse", "stateDim", "3", "stateDim must be an integer >= 4, got 3"},
        ProblemCase{"NoHorizon", "horizon", "0", "horizon must be an integer >= 1, got 0"},
        ProblemCase{"NegativeSteps", "mpcSteps", "-1", "mpcSteps must be an integer >= 1, got -1"},
        ProblemCase{"NoSteps", "mpcSteps", "0", "mpcSteps must be an integer >= 1, got 0"},
        ProblemCase{"NegativeWeight", "lambda", "-1e-9",
                    "lambda must be a finite number >= 0, got -1e-09"},
        ProblemCase{"ZeroStep", "dt", "0", "dt must be a finite number > 0, got 0"},
        ProblemCase{"EmptyInterval", "lengthX", "0", "lengthX must be a finite number > 0, got 0"},
        ProblemCase{"OneIntervalPerStep", "mpcStepsToImplement", "2",
                    "mpcStepsToImplement must be 1, got 2"},
        ProblemCase{"UnknownExample", "exampleNo", "4",
                    "exampleNo must be an integer from 1 to 3, got 4"},
        ProblemCase{"UnknownOptimizer", "optMethod", "0",
                    "optMethod must be an integer from 1 to 3, got 0"},
        ProblemCase{"NoCgIterations", "iterativeLESMaxSteps", "0",
                    "iterativeLESMaxSteps must be an integer >= 1, got 0"},
        ProblemCase{"ZeroTolerance", "optimizerTol", "0",
                    "optimizerTol must be a finite number > 0, got 0"},
        ProblemCase{"PreOptimizerLimitBeyondInt", "preOptimizerMaxSteps", "3e9",
                    "preOptimizerMaxSteps must be a finite number from 1 to 2147483647, got "
                    "3e+09"},
        ProblemCase{"ControlDimNeitherOneNorStateDim", "controlDim", "5",
                    "controlDim must be 1 or stateDim (399), got 5"},
        ProblemCase{"BoundsCrossed", "controlUb", "-11",
                    "controlUb must be >= controlLb (-10), got -11"},
        ProblemCase{"StepBeyondInterval", "dt", "0.6", "dt must be <= mpcStepsize (0.5), got 0.6"},
        ProblemCase{"StepsPerIntervalBeyondInt", "dt", "1e-10",
                    "dt must be > mpcStepsize / 2147483647 (the integrator steps of a sampling "
                    "interval are counted in an int), got 1e-10"},
        ProblemCase{"NegativeGridForGeometricMotion", "exampleNo", "2",
                    "xLeft must be >= 0 for example 2 (its densities and diffusion live on x > "
                    "0), got -5"},
        ProblemCase{"ArraysOnTheInterval", "stateFormat", "npy",
                    "stateFormat must be text in dimension 1 (npy is for the plane's large "
                    "grids), got npy"}),
    [](const testing::TestParamInfo<ProblemCase>& info) { return std::string(info.param.label); });

// The initial guess from a control history takes its horizon lines from the
// mpcSteps lines read: a longer horizon is refused with the set, a horizon
// beyond mpcSteps without a history is fine.
TEST(ParameterTableTest, HistoryMustCoverTheHorizon) {
  FPMPCConfig config = ParameterTable::exampleSet(1);
  // One more than the 10 mpcSteps of example 1, the smallest horizon that a history of that length
  // can't cover.
  config.setHorizon(11);
  EXPECT_TRUE(ParameterTable::problems(config).empty());
  // The same set is used again, so the switch is the only difference between the two checks.
  ASSERT_FALSE(row("uInitFromFile").assign(config, std::string("1")));
  const std::vector<ParameterTable::Problem> problems = ParameterTable::problems(config);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].text,
            "horizon must be <= mpcSteps (10) when uInitFromFile is set: the initial guess takes "
            "its horizon lines from the mpcSteps lines of the control history, got 11");
}

// The three examples' own sets are valid.
TEST(ParameterTableTest, ExampleSetsHaveNoProblems) {
  for (int example = 1; example <= 3; ++example) {
    EXPECT_TRUE(ParameterTable::problems(ParameterTable::exampleSet(example)).empty()) << example;
  }
}

// The report's tag is text of its own: the allowed range differs where the
// program admits more (lambda >= 0) or less (stateDim >= 4) than the tag says.
TEST(ParameterTableTest, TagIsSeparateFromAllowedRange) {
  // Twelve characters take in the padded tag and the blank after it. This tag ends at 2, while the
  // range check admits optMethod up to 3.
  EXPECT_EQ(row("optMethod").label().substr(0, 12), "[int   1-2] ");
  EXPECT_EQ(row("lambda").label().substr(0, 12), "[double >0] ");
  EXPECT_EQ(row("lambda").allowedText(), "a finite number >= 0");
  EXPECT_EQ(row("stateDim").label().substr(0, 12), "[int    >0] ");
  EXPECT_EQ(row("stateDim").allowedText(), "an integer >= 4");
  // A switch has no range to show, so its tag is filled with blanks to the same width.
  EXPECT_EQ(row("uInitFromFile").label().substr(0, 12), "[bool     ] ");
}

}  // namespace
