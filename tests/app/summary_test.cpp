// runstats.csv and the summary of short runs of the real binary, checked
// against the lines the optimizers print and the other result files of the
// same run.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/binaryrun.h"
#include "support/runstatsrows.h"
#include "support/scratchdir.h"

namespace {

namespace fs = std::filesystem;
using fpmpctest::BinaryRun;
using fpmpctest::lines;
using fpmpctest::readFile;
using fpmpctest::readLines;
using fpmpctest::readStats;
using fpmpctest::runBinary;
using fpmpctest::ScratchDir;
using fpmpctest::split;

// What the optimizers printed during one step: the lines before its "Step j
// - Time:" line.
struct StepOutput {
  // Holds no "Step j - Time:" line: that one goes to timeLine, so a search here sees only what was
  // printed while the step was being computed.
  std::vector<std::string> lines;
  std::string timeLine;

  // The lines that hold text.
  int count(const std::string& text) const {
    // Counts lines, not occurrences: a line that holds the text twice still adds one.
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }
};

// Each time line closes the current entry and opens a new one, so n steps give n + 1 entries. With
// 3 steps, entries 0 to 2 belong to the steps, and entry 3 keeps an empty timeLine.
std::vector<StepOutput> stepOutputs(const std::string& out) {
  std::vector<StepOutput> steps(1);
  for (const std::string& line : lines(out)) {
    // rfind with position 0 is a prefix test. The capital letter and the space matter: "step = 0,
    // ..." and "Steps needed: 3" both fail it and stay among the lines of their step.
    if (line.rfind("Step ", 0) == 0) {
      steps.back().timeLine = line;
      steps.emplace_back();
    } else {
      steps.back().lines.push_back(line);
    }
  }
  return steps;  // the last entry holds the summary
}

// A column missing from a row makes at() throw, so a renamed column fails the test instead of
// adding 0.
long columnSum(const std::vector<std::map<std::string, std::string>>& rows,
               const std::string& column) {
  long sum = 0;
  for (const auto& row : rows) {
    sum += std::stol(row.at(column));
  }
  return sum;
}

// Turns the outcome of a csv row into the wording of the summary: "iteration_limit" becomes
// "iteration limit", while "converged" stays as it is.
std::string outcomeWords(std::string name) {
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

// A run whose outcomes are known, and the line the main optimizer prints
// for that outcome.
struct StatsCase {
  // Also the suffix of the test's name, so it may hold only characters that GoogleTest accepts
  // there, without spaces or dashes.
  const char* name;
  std::vector<std::string> options;
  // "none" stands for a run without the pre-optimizer; the test then expects 0 iterations, no
  // warning and one summary line less.
  const char* preOutcome;
  const char* optOutcome;
  // Must appear in exactly one line of each step, so a text that the pre-optimizer prints too
  // would break the count.
  const char* optLine;
};

void PrintTo(const StatsCase& c, std::ostream* os) { *os << c.name; }

class RunStatsOfARealRun : public ::testing::TestWithParam<StatsCase> {
 protected:
  // Runs the binary once per test, before its body. The folder is created by a relative name but
  // used below scratch.path(), so the current directory must be the scratch directory by now.
  void SetUp() override {
    fs::create_directory("cwd");
    std::vector<std::string> arguments = {"--set",      "stateDim=49",  "--set",
                                          "mpcSteps=3", "--output-dir", "run"};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    result = runBinary(arguments, scratch.path() / "cwd");
    folder = scratch.path() / "cwd" / "run";
  }

  ScratchDir scratch;
  BinaryRun result;
  fs::path folder;
};

// Example 1 on 49 points, 3 steps: each row holds what its step printed and
// wrote, its mass and absorbed mass add up to the mass of the state before
// (to the six digits printed), and the summary holds the sums of the rows
// and, on this coarse grid, warns of the negative values of the states.
TEST_P(RunStatsOfARealRun, RowsAndSummaryAgreeWithTheRun) {
  const StatsCase& c = GetParam();
  // Stops here when the run failed, with its error text, because the files read below may then not
  // exist.
  ASSERT_EQ(result.status, 0) << result.err;
  const auto rows = readStats(folder / "runstats.csv");
  ASSERT_EQ(rows.size(), 3u);
  const std::vector<StepOutput> steps = stepOutputs(result.out);
  ASSERT_EQ(steps.size(), 4u);
  const std::vector<std::string> stateCosts = readLines(folder / "statecosts.txt");
  const std::vector<std::string> controlCosts = readLines(folder / "controlcosts.txt");
  const std::vector<std::string> trajectory = readLines(folder / "trajectory.txt");
  const char* times[] = {"0", "0.5", "1"};
  // h sum_i x_i of a line of trajectory.txt, h = 10 / 50.
  const auto massOf = [&](std::size_t line) {
    // Leaves out the first and the last field of the line. Writing i + 1 < size() instead of i <
    // size() - 1 keeps an empty line from wrapping the unsigned bound around.
    const std::vector<std::string> state = split(trajectory.at(line), '\t');
    double sum = 0.0;
    for (std::size_t i = 1; i + 1 < state.size(); ++i) {
      sum += std::stod(state[i]);
    }
    return 0.2 * sum;
  };
  int negatives = 0;
  // Kept as the text of the csv, not as a double, so that the warning can be compared digit by
  // digit.
  std::string lowest;
  std::size_t lowestStep = 0;

  for (std::size_t j = 0; j < rows.size(); ++j) {
    SCOPED_TRACE("step " + std::to_string(j + 1));
    const auto& row = rows[j];
    EXPECT_EQ(row.at("step"), std::to_string(j + 1));
    EXPECT_EQ(row.at("time"), times[j]);
    EXPECT_EQ(row.at("preOutcome"), c.preOutcome);
    EXPECT_EQ(row.at("optOutcome"), c.optOutcome);
    EXPECT_EQ(steps[j].count(c.optLine), 1);
    // BFGS prints one residual line per iteration; the pre-optimizer stops
    // at its limit of 20 and says so.
    EXPECT_EQ(std::stoi(row.at("optIterations")), steps[j].count(", resnewton: "));
    EXPECT_EQ(steps[j].count("May not converge!!"), row.at("preOutcome") == "none" ? 0 : 1);
    EXPECT_EQ(row.at("preIterations"), row.at("preOutcome") == "none" ? "0" : "20");
    EXPECT_EQ(std::stoi(row.at("optCgLimitHits")), steps[j].count("Error CG!"));
    EXPECT_EQ(row.at("stateCost"), stateCosts.at(j));
    EXPECT_EQ(row.at("controlCost"), controlCosts.at(j));
    EXPECT_NEAR(std::stod(row.at("mass")), 1.0, 1e-4);
    EXPECT_NEAR(std::stod(row.at("mass")) + std::stod(row.at("absorbedMass")), massOf(j), 1e-5);
    const std::vector<std::string> state = split(trajectory.at(j + 1), '\t');
    double smallest = std::stod(state.at(1));
    for (std::size_t i = 1; i + 1 < state.size(); ++i) {
      smallest = std::min(smallest, std::stod(state[i]));
      negatives += std::stod(state[i]) < 0 ? 1 : 0;
    }
    EXPECT_EQ(std::stod(row.at("minDensity")), smallest);
    // The strict comparison keeps the earliest step when two share the same minimum; the empty
    // text lets the first row in.
    if (lowest.empty() || smallest < std::stod(lowest)) {
      lowest = row.at("minDensity");
      lowestStep = j + 1;
    }
    EXPECT_EQ(steps[j].timeLine,
              "Step " + std::to_string(j + 1) + " - Time: " + row.at("stepProcessorSeconds"));
  }

  std::vector<std::string> summary = steps.back().lines;
  // Without a negative value there would be no warning to find at index 1, and the erase below
  // would remove some other line.
  ASSERT_GT(negatives, 0);
  ASSERT_GE(summary.size(), 2u);
  EXPECT_EQ(summary[1], "Warning: the density went negative: " + std::to_string(negatives) +
                            " values below 0 in the states of the 3 steps, the lowest " + lowest +
                            " (step " + std::to_string(lowestStep) +
                            "); scheme = 2 keeps a density non-negative with explicit Euler or "
                            "implicit Euler on the banded LU (odeMethod = 2, lesOdeSolver = 3)");
  // With the warning gone, the remaining lines sit at fixed places that depend only on whether the
  // pre-optimizer ran: five lines with it, four without.
  summary.erase(summary.begin() + 1);
  const bool pre = std::string(c.preOutcome) != "none";
  ASSERT_EQ(summary.size(), pre ? 5u : 4u) << result.out;
  const std::vector<std::string> totals = split(readLines(folder / "totalcosts.txt").at(1), '\t');
  EXPECT_EQ(summary[0], "Summary: 3 of 3 steps, total cost " + totals.at(0) + " (state " +
                            totals.at(1) + ", control " + totals.at(2) + ")");
  // Builds the expected line from the rows, so summary and csv must agree. With 20 pre-optimizer
  // iterations in each of 3 steps it starts "Pre-optimizer: 60 iterations" and ends "3 of 3
  // iteration limit".
  const auto optimizerLine = [&](const std::string& title, const std::string& prefix,
                                 const char* outcome) {
    return title + ": " + std::to_string(columnSum(rows, prefix + "Iterations")) + " iterations, " +
           std::to_string(columnSum(rows, prefix + "GradientEvaluations")) +
           " gradient evaluations, " + std::to_string(columnSum(rows, prefix + "CgIterations")) +
           " CG iterations; 3 of 3 " + outcomeWords(outcome);
  };
  if (pre) {
    EXPECT_EQ(summary[1], optimizerLine("Pre-optimizer", "pre", c.preOutcome));
  }
  EXPECT_EQ(summary[pre ? 2 : 1], optimizerLine("Optimizer", "opt", c.optOutcome));
  // The measured time differs from run to run, so only the start of the line is checked.
  EXPECT_EQ(summary[pre ? 3 : 2].rfind("Time of the closed loop: ", 0), 0u);
  // The run was given the relative name "run", yet the line has to show the folder's path below
  // scratch.path().
  EXPECT_EQ(summary[pre ? 4 : 3], "Files: " + folder.string());
}

// The second case lowers only the limit of the main optimizer to 3; the pre-optimizer still stops
// at 20, as the test body expects whenever it runs.
INSTANTIATE_TEST_SUITE_P(Outcomes, RunStatsOfARealRun,
                         ::testing::Values(StatsCase{"PreOptimizerAtItsLimitThenBfgsConverges",
                                                     {},
                                                     "iteration_limit",
                                                     "converged",
                                                     "BFGS::calc: gradient = 0. Aborting."},
                                           StatsCase{"BfgsAtItsIterationLimit",
                                                     {"--set", "optimizerMaxSteps=3"},
                                                     "iteration_limit",
                                                     "iteration_limit",
                                                     "Newton may not converge!!"},
                                           StatsCase{"WithoutPreOptimizer",
                                                     {"--set", "preOptimize=0"},
                                                     "none",
                                                     "converged",
                                                     "BFGS::calc: gradient = 0. Aborting."}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
