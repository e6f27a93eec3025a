/*
 * Pins the values of the three example sets and the exact text of the two reports written from a
 * set. ParameterTable::exampleSet makes each set, and the getters are compared with literals.
 * ConfigReport::print writes the detailed report to a stream, while ConfigReport::write puts the
 * same text in config-detailed.txt and the value list in config.txt. Both detailed texts are
 * compared with one expected text built from kGroups, and further checks with literal widths guard
 * against a mistake in that construction.
 */
#include "config/fpmpcconfig.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/configreport.h"
#include "config/parametertable.h"
#include "support/scratchdir.h"

namespace {

using fpmpctest::readFile;
using fpmpctest::readLines;
using fpmpctest::ScratchDir;

// One row of expected values for an example. The fields are filled by position, and neighbouring
// doubles can be swapped without a compile error, so the order here and in the rows below must
// stay the same.
struct ExampleValues {
  int exampleNo;
  double xLeft, lengthX, mu, sigma, lambda, alpha;
  int stateDim;
  double controlLb, controlUb, dt, mpcStepsize;
};

// Shows the example number in GoogleTest's output instead of the raw bytes of the struct.
void PrintTo(const ExampleValues& e, std::ostream* os) { *os << "example " << e.exampleNo; }

class ExampleValuesTest : public testing::TestWithParam<ExampleValues> {};

// Doubles are compared exactly, not within a tolerance: the sets hold plain decimal constants, and
// the same decimal gives the same double on both sides.
TEST_P(ExampleValuesTest, ExampleAndCommonValues) {
  const ExampleValues& e = GetParam();
  const FPMPCConfig c = ParameterTable::exampleSet(e.exampleNo);
  EXPECT_EQ(c.getExampleNo(), e.exampleNo);
  EXPECT_EQ(c.getXLeft(), e.xLeft);
  EXPECT_EQ(c.getLengthX(), e.lengthX);
  EXPECT_EQ(c.getMu(), e.mu);
  EXPECT_EQ(c.getSigma(), e.sigma);
  EXPECT_EQ(c.getLambda(), e.lambda);
  EXPECT_EQ(c.getAlpha(), e.alpha);
  EXPECT_EQ(c.getStateDim(), e.stateDim);
  EXPECT_EQ(c.getControlLb(), e.controlLb);
  EXPECT_EQ(c.getControlUb(), e.controlUb);
  EXPECT_EQ(c.getDt(), e.dt);
  EXPECT_EQ(c.getMpcStepsize(), e.mpcStepsize);

  // The common values, the same for every example.
  EXPECT_EQ(c.getControlDim(), c.getStateDim());
  EXPECT_FALSE(c.getUInitFromFile());
  EXPECT_EQ(c.getIterativeLESTol(), 1e-12);
  EXPECT_EQ(c.getIterativeLESMaxSteps(), 1000);
  EXPECT_EQ(c.getOptimizerTol(), 1e-05);
  EXPECT_EQ(c.getOptimizerMaxSteps(), 4000);
  EXPECT_EQ(c.getOptimizerHu(), 1e-06);
  EXPECT_EQ(c.getOdeMethod(), 1);
  EXPECT_EQ(c.getOptMethod(), 2);
  EXPECT_EQ(c.getLesOdeSolver(), 1);
  EXPECT_EQ(c.getLesOptSolver(), 1);
  EXPECT_EQ(c.getCostFuncNo(), 1);
  EXPECT_TRUE(c.getUseDxpInGradient());
  EXPECT_EQ(c.getXAdLb(), 0.0);
  EXPECT_EQ(c.getXAdRb(), 0.5);
  EXPECT_EQ(c.getMpcSteps(), 10);
  EXPECT_EQ(c.getMpcStepsToImplement(), 1);
  EXPECT_FALSE(c.getCompareGradients());
  EXPECT_FALSE(c.getUseLinesearch());
  EXPECT_FALSE(c.getComputeGradientNumerically());
  EXPECT_EQ(c.getPreOptimizerMaxSteps(), 20.0);
  EXPECT_TRUE(c.getPreOptimize());
  EXPECT_EQ(c.getHorizon(), 1);
  EXPECT_FALSE(c.getTrackStateOverTime());
  EXPECT_FALSE(c.getTrackControlOverTime());
}

// Reading the first row by position: xLeft -5, lengthX 10, mu 1, sigma 0.8, lambda 0.001, alpha 1,
// stateDim 399, bounds -10 and 10, dt 0.0008 and mpcStepsize 0.5.
INSTANTIATE_TEST_SUITE_P(AllExamples, ExampleValuesTest,
                         testing::Values(ExampleValues{1, -5.0, 10.0, 1.0, 0.8, 0.001, 1.0, 399,
                                                       -10.0, 10.0, 0.0008, 0.5},
                                         ExampleValues{2, 0.0, 25.0, 1.0, 0.1, 0.1, 1.0, 399, -1.0,
                                                       0.5, 0.00024752, 0.25},
                                         ExampleValues{3, 0.0, 25.0, 0.5, 0.1, 0.001, 1.0, 399,
                                                       -4.0, 3.0, 0.00024752, 0.25}),
                         [](const testing::TestParamInfo<ExampleValues>& info) {
                           return "Example" + std::to_string(info.param.exampleNo);
                         });

// Tries the numbers just outside the range 1 to 3, and a negative one.
TEST(FPMPCConfigTest, RejectsUnknownExampleNumber) {
  for (int bad : {0, 4, -1}) {
    try {
      FPMPCConfig c = ParameterTable::exampleSet(bad);
      // Reached only when nothing was thrown. FAIL returns from the test, so the remaining numbers
      // are not tried after a failure.
      FAIL() << "example " << bad << " accepted";
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      // The message has to hold both the fixed words and the refused number, so that a user can
      // see which value was wrong.
      EXPECT_NE(what.find("Invalid example number."), std::string::npos) << what;
      EXPECT_NE(what.find(std::to_string(bad)), std::string::npos) << what;
    }
  }
}

// Setters change one value of a finished set: the second horizon replaces the first, and setting
// lambda leaves the horizon alone.
TEST(FPMPCConfigTest, HorizonArgumentAndSetters) {
  FPMPCConfig c = ParameterTable::exampleSet(1);
  c.setHorizon(3);
  EXPECT_EQ(c.getHorizon(), 3);
  c.setHorizon(2);
  c.setLambda(0.5);
  EXPECT_EQ(c.getHorizon(), 2);
  EXPECT_EQ(c.getLambda(), 0.5);
}

// --- Reports -----------------------------------------------------------

struct FieldLine {
  // One line of the detailed report as text. An empty range stands for a parameter whose tag shows
  // no limits, and the value is kept as printed, so 0.000001 appears as 1e-06.
  const char* type;
  const char* range;
  const char* name;
  const char* description;
  const char* value;  // example 1
};

// The seven groups of the detailed report, example 1.
const std::vector<std::vector<FieldLine>> kGroups = {
    {{"int", "1-3", "exampleNo", "Example number:", "1"},
     {"double", "", "xLeft", "Left side of interval:", "-5"},
     {"double", ">0", "lengthX", "Interval length:", "10"},
     {"double", ">0", "mu", "mu/gamma:", "1"},
     {"double", ">0", "sigma", "sigma:", "0.8"},
     {"int", ">0", "stateDim", "State dimension:", "399"}},
    {{"int", ">0", "controlDim", "Control dimension:", "399"},
     {"double", "", "controlLb", "Lower bound of control:", "-10"},
     {"double", "", "controlUb", "Upper bound of control:", "10"}},
    {{"double", ">0", "lambda", "Regularization parameter:", "0.001"},
     {"double", ">0", "alpha", "alpha parameter in the cost functional:", "1"},
     {"bool", "", "_trackStateOverTime", "Track state over time?:", "0"},
     {"bool", "", "_trackControlOverTime", "Track control over time?:", "0"}},
    {{"int", ">0", "horizon", "MPC horizon:", "1"},
     {"int", ">0", "mpcSteps", "MPC steps:", "10"},
     {"double", ">0", "mpcStepsize", "MPC sampling rate:", "0.5"},
     {"int", ">0", "mpcStepsToImplement", "MPC steps to implement:", "1"}},
    {{"bool", "", "compareGradients", "Compare adj.-based gradient to num.:", "0"},
     {"bool", "", "computeGradientNumerically", "Compute gradient numerically:", "0"},
     {"double", ">0", "optimizerHu", "Stepsize to compute grad. num.:", "1e-06"},
     {"bool", "", "useDxpInGradient", "Use integration by parts in adjoint-based gradient?:", "1"},
     {"int", "1-2", "optMethod", "Optimization method no.:", "2"},
     {"bool", "", "useLinesearch", "Use linesearch?:", "0"},
     {"int", "1-2", "lesOptSolver", "Linear system solver in optimization method:", "1"},
     {"int", ">0", "optimizerMaxSteps", "Maximum number of optimizing iterations:", "4000"},
     {"double", ">0", "optimizerTol", "Optimization error tolerance:", "1e-05"},
     {"bool", "", "uInitFromFile", "Read initial control guess from a file?:", "0"}},
    {{"int", "1-2", "odeMethod", "ODE solver no.:", "1"},
     {"double", ">0", "dt", "Ode solver step size:", "0.0008"},
     {"int", "1-2", "lesOdeSolver", "Linear system solver in ODE solver:", "1"}},
    {{"int", ">0", "iterativeLESMaxSteps",
      "Max. number of iterations in linear system solver:", "1000"},
     {"double", ">0", "iterativeLESTol", "Error tolerance in linear system solver:", "1e-12"}}};

// The text must not be longer than width: the subtraction is unsigned, so it would wrap around to
// a huge count and the string constructor would throw. The longest name,
// computeGradientNumerically, fills its 26 columns exactly and gets no padding.
std::string padded(const std::string& s, std::size_t width) {
  return s + std::string(width - s.size(), ' ');
}

// Builds the report from a title, a line of dashes, the groups with a line of dashes after each,
// and an empty line at the end. The title keeps a space before its newline, which the exact
// comparison requires.
std::string expectedDetailedReport() {
  const std::string dashes(102, '-');
  std::string text = "Current parameters: \n" + dashes + "\n";
  for (const auto& group : kGroups) {
    for (const FieldLine& f : group) {
      const std::string type = f.type;
      const std::string range = f.range;
      // Type and range share 9 columns, the type at the left and the range at the right. "int" and
      // "1-3" leave three spaces between them, "double" and ">0" leave one, and "bool" is followed
      // by five.
      const std::string tag = type + std::string(9 - type.size() - range.size(), ' ') + range;
      // The dt line is one column wider than the others, so its value starts one column further
      // right; this belongs to the expected format.
      const std::size_t width = std::string(f.name) == "dt" ? 55 : 54;
      text += "[" + tag + "] " + padded(f.name, 26) + " - " + padded(f.description, width) +
              f.value + "\n";
    }
    text += dashes + "\n";
  }
  // The extra newline gives the empty last line that the count of 42 includes.
  return text + "\n";
}

TEST(ConfigReportTest, DetailedReportOfExampleOne) {
  std::ostringstream os;
  ConfigReport::print(os, ParameterTable::exampleSet(1));
  const std::string text = os.str();
  EXPECT_EQ(text, expectedDetailedReport());

  // Independent checks of the widths the report promises.
  std::istringstream lines(text);
  // The widths are checked again from literals, since a wrong width in expectedDetailedReport
  // could otherwise be copied into the report and go unnoticed.
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) {
    all.push_back(line);
  }
  // The title, the first dashes, 32 parameters, 7 closing lines of dashes and the empty line make
  // 42. Fatal, because the next checks index into the lines.
  ASSERT_EQ(all.size(), 42u);
  EXPECT_EQ(all[1], std::string(102, '-'));
  // "Example number:" has 15 characters, and 39 spaces fill the description to its 54 columns.
  EXPECT_EQ(all[2], "[int   1-3] exampleNo                  - Example number:" +
                        std::string(39, ' ') + "1");
  for (const std::string& line : all) {
    // rfind with position 0 tests only the start of the line, so this picks the dt line by its tag
    // and name.
    if (line.rfind("[double >0] dt ", 0) == 0) {
      EXPECT_EQ(line.size(), 96u + 6u);  // 96-character label, then "0.0008"
    } else if (!line.empty() && line[0] == '[') {
      const char last = line.back();
      EXPECT_TRUE(last >= '0' && last <= '9') << line;
      // The label is 95 characters: 12 for the tag with brackets and space, 26 for the name, 3 for
      // the dash and 54 for the description. Index 94 is thus the last padding and index 95 the
      // first character of the value, which may be a minus sign.
      EXPECT_EQ(line[94], ' ') << line;
      EXPECT_NE(line[95], ' ') << line;
    }
  }
}

TEST(ConfigReportTest, WriteConfigFilesOfExampleOne) {
  // Declared before write and kept until the end of the test: write takes no path, and the files
  // are read back by their bare names.
  ScratchDir dir;
  ConfigReport::write(ParameterTable::exampleSet(1));
  EXPECT_EQ(readFile("config-detailed.txt"), expectedDetailedReport());

  const std::vector<std::string> lines = readLines("config.txt");
  ASSERT_EQ(lines.size(), 33u);
  // The header marks the groups with "||", but the values below it have no such marks. It also
  // drops the leading underscore that the detailed report shows for trackStateOverTime and
  // trackControlOverTime.
  const std::string header =
      "#Parameters: exampleNo, xLeft, lengthX, mu, sigma, stateDim, || controlDim, controlLb, "
      "controlUb, || lambda, alpha, trackStateOverTime, trackControlOverTime, || horizon, "
      "mpcSteps, mpcStepsize, mpcStepsToImplement, || compareGradients, "
      "computeGradientNumerically, optimizerHu, useDxpInGradient, optMethod, useLinesearch, "
      "lesOptSolver, optimizerMaxSteps, optimizerTol, uInitFromFile, || odeMethod, dt, "
      "lesOdeSolver, || iterativeLESMaxSteps, iterativeLESTol";
  // Checks the literal itself, so that a slip in joining its pieces is told apart from a wrong
  // header in the file.
  EXPECT_EQ(header.size(), 454u);
  EXPECT_EQ(lines[0], header);
  const std::vector<std::string> values = {
      "1", "-5", "10",   "1",     "0.8", "399", "399",    "-10", "10",    "0.001", "1",
      "0", "0",  "1",    "10",    "0.5", "1",   "0",      "0",   "1e-06", "1",     "2",
      "0", "1",  "4000", "1e-05", "0",   "1",   "0.0008", "1",   "1000",  "1e-12"};
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(lines[i + 1], values[i]) << "value line " << i + 1;
  }
  // Without this newline, a NAME=VALUE line added to the file would run into the last value,
  // 1e-12.
  EXPECT_EQ(readFile("config.txt").back(), '\n');
}

TEST(ConfigReportTest, WritingAgainTruncates) {
  ScratchDir dir;
  {
    // The inner block closes the stream before write opens the same file, so the old content is on
    // disk by then.
    std::ofstream old("config.txt");
    // One long line without a newline, much larger than the new file: if the file were overwritten
    // in place, the leftover would count as a further line.
    old << std::string(100000, 'x');
  }
  ConfigReport::write(ParameterTable::exampleSet(1));
  // The second call would double the number of lines if either file were opened for appending.
  ConfigReport::write(ParameterTable::exampleSet(1));
  EXPECT_EQ(readLines("config.txt").size(), 33u);
  EXPECT_EQ(readLines("config-detailed.txt").size(), 42u);
}

}  // namespace
