#include "app/program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/terminalsink.h"
#include "common/outputfile.h"
#include "config/configbuilder.h"
#include "config/fpmpcconfig.h"
#include "config/parametertable.h"
#include "support/scratchdir.h"

namespace {

namespace fs = std::filesystem;
using fpmpctest::lines;
using fpmpctest::readFile;
using fpmpctest::ScratchDir;

// The parameter set of an example as ConfigBuilder makes it from settings,
// shrunk to a coarse grid and a short run so that a whole assembly runs
// quickly. The fields are the settings the tests change; values outside a
// parameter's range pass through (the program itself is under test, not the
// checks of the set).
struct TestConfig {
  explicit TestConfig(int example = 1) : example(example) {}

  void setOutputFolder(const std::filesystem::path& folder) { outputFolder = folder; }

  FPMPCConfig build() const {
    ConfigBuilder builder(example);
    const auto set = [&](const char* name, const auto& value) {
      if (value) {
        builder.set({name, SettingValue(*value), "test"});
      }
    };
    const auto integer = [](const std::optional<int>& v) -> std::optional<std::int64_t> {
      return v ? std::optional<std::int64_t>(*v) : std::nullopt;
    };
    set("stateDim", integer(stateDim));
    set("controlDim", integer(controlDim));
    set("controlLb", controlLb);
    set("controlUb", controlUb);
    set("horizon", integer(horizon));
    set("lesOdeSolver", integer(lesOdeSolver));
    set("lesOptSolver", integer(lesOptSolver));
    set("mpcSteps", integer(mpcSteps));
    set("mpcStepsToImplement", integer(mpcStepsToImplement));
    set("odeMethod", integer(odeMethod));
    set("optimizerMaxSteps", integer(optimizerMaxSteps));
    set("optMethod", integer(optMethod));
    set("preOptimize", preOptimize);
    set("preOptimizerMaxSteps", preOptimizerMaxSteps);
    set("uInitFromFile", uInitFromFile);
    FPMPCConfig config = builder.build();
    config.setOutputFolder(outputFolder);
    return config;
  }

  int example;
  std::optional<int> stateDim = 19;
  std::optional<int> controlDim = 19;
  std::optional<double> controlLb, controlUb;
  std::optional<int> horizon, lesOdeSolver, lesOptSolver;
  std::optional<int> mpcSteps = 2;
  std::optional<int> mpcStepsToImplement, odeMethod;
  std::optional<int> optimizerMaxSteps = 30;
  std::optional<int> optMethod;
  std::optional<bool> preOptimize;
  std::optional<double> preOptimizerMaxSteps;
  std::optional<bool> uInitFromFile;
  std::filesystem::path outputFolder;
};

struct RunOutput {
  int status;
  std::string out;
  std::string err;
};

RunOutput runProgram(TestConfig& config) {
  TerminalSink terminal(std::cout);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = Program::run(config.build(), terminal);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  return {status, out, err};
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> result;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) {
    result.push_back(field);
  }
  return result;
}

class ProgramTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
};

// Component codes the parameter table refuses, handed to the program
// directly: a slot the run does not need is not built, so its code is never
// read; the first invalid code of a slot the run needs ends it with one line
// on standard error and status 1 before anything is written.
struct CodeCase {
  const char* name;
  int lesOdeSolver;
  int odeMethod;
  int lesOptSolver;
  int optMethod;
  const char* messages;
  int status;
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class ProgramCodeTest : public ProgramTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(ProgramCodeTest, InvalidCodesAreReported) {
  const CodeCase& c = GetParam();
  TestConfig config;
  config.mpcSteps = 1;
  config.lesOdeSolver = c.lesOdeSolver;
  config.odeMethod = c.odeMethod;
  config.lesOptSolver = c.lesOptSolver;
  config.optMethod = c.optMethod;
  const RunOutput run = runProgram(config);

  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.err, c.messages);
  EXPECT_EQ(fs::exists("config.txt"), c.status == 0);
  EXPECT_EQ(fs::exists("trajectory.txt"), c.status == 0);
  EXPECT_EQ(run.out.find("Step 1 - Time: ") != std::string::npos, c.status == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ProgramCodeTest,
    ::testing::Values(
        CodeCase{"UnusedOdeSolverSlot", 0, 1, 1, 2, "", 0},
        CodeCase{"UnusedOptSolverSlot", 1, 1, 3, 1, "", 0},
        CodeCase{"ImplicitEulerWithoutSolver", -1, 2, 1, 2,
                 "fpmpc: lesOdeSolver = -1 names no component\n", 1},
        CodeCase{"NoIntegrator", 1, 4, 1, 2, "fpmpc: odeMethod = 4 names no component\n", 1},
        CodeCase{"BfgsWithoutSolver", 1, 1, 0, 2, "fpmpc: lesOptSolver = 0 names no component\n",
                 1},
        // The banded LU solves banded systems only, not the Newton systems.
        CodeCase{"BfgsWithBandedSolver", 1, 1, 3, 2, "fpmpc: lesOptSolver = 3 names no component\n",
                 1},
        CodeCase{"NoOptimizer", 1, 1, 1, 0, "fpmpc: optMethod = 0 names no component\n", 1},
        CodeCase{"AllInvalid", 0, 0, 0, 0, "fpmpc: odeMethod = 0 names no component\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Every valid combination of integrator, optimizer and linear solvers runs
// to the end without a word on standard error, BFGS with the preconditioned
// solver included, and implicit Euler with the banded LU (code 3, which
// only the integrator's slot takes).
TEST_F(ProgramTest, EveryValidAssemblyRuns) {
  for (const int odeMethod : {1, 2}) {
    for (const int optMethod : {1, 2, 3}) {
      for (const int lesSolver : {1, 2, 3}) {
        SCOPED_TRACE("odeMethod " + std::to_string(odeMethod) + ", optMethod " +
                     std::to_string(optMethod) + ", linear solvers " + std::to_string(lesSolver));
        TestConfig config;
        config.odeMethod = odeMethod;
        config.optMethod = optMethod;
        config.lesOdeSolver = lesSolver;
        config.lesOptSolver = lesSolver == 3 ? 1 : lesSolver;
        config.mpcSteps = 1;
        config.optimizerMaxSteps = 5;
        config.preOptimizerMaxSteps = 2.0;
        const RunOutput run = runProgram(config);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(lines(readFile("trajectory.txt")).size(), 2u);
        EXPECT_NE(run.out.find("Step 1 - Time: "), std::string::npos);
      }
    }
  }
}

// The initial guess: 0 for example 1, -0.5 for example 2, the midpoint of
// the bounds otherwise. A projected-gradient optimizer limited to zero
// iterations and no pre-optimizer apply it unchanged, so it is the control
// of the first step; the run then prints nothing but its step lines.
struct GuessCase {
  int example;
  double lb;
  double ub;
  const char* guess;
};

TEST_F(ProgramTest, InitialGuessDependsOnExample) {
  const GuessCase cases[] = {{1, -10.0, 10.0, "0"},  {1, -4.0, 2.0, "0"},    {2, -1.0, 0.5, "-0.5"},
                             {2, -4.0, 2.0, "-0.5"}, {3, -4.0, 3.0, "-0.5"}, {3, -4.0, 2.0, "-1"}};
  for (const GuessCase& c : cases) {
    SCOPED_TRACE("example " + std::to_string(c.example) + ", bounds " + std::to_string(c.lb) + " " +
                 std::to_string(c.ub));
    TestConfig config(c.example);
    config.controlLb = c.lb;
    config.controlUb = c.ub;
    config.mpcSteps = 1;
    config.optMethod = 1;
    config.optimizerMaxSteps = 0;
    config.preOptimize = false;
    const RunOutput run = runProgram(config);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> control = lines(readFile("control.txt"));
    ASSERT_EQ(control.size(), 1u);
    EXPECT_EQ(fields(control[0]), std::vector<std::string>(19, c.guess));
    const std::vector<std::string> printed = lines(run.out);
    ASSERT_EQ(printed.size(), 1u) << run.out;
    EXPECT_EQ(printed[0].rfind("Step 1 - Time: ", 0), 0u);
  }
}

// The pre-optimizer's iteration limit is preOptimizerMaxSteps truncated
// toward zero. With limit 1 its only iteration is the last one permitted, so
// "May not converge!!" comes before the progress line of iteration 0; with
// limit 2 it would come after it. With limit 0 it prints nothing.
TEST_F(ProgramTest, PreOptimizerLimitIsTruncated) {
  for (const double limit : {1.9, 0.9}) {
    SCOPED_TRACE("preOptimizerMaxSteps " + std::to_string(limit));
    TestConfig config;
    config.mpcSteps = 1;
    config.optMethod = 1;
    config.optimizerMaxSteps = 0;
    config.preOptimizerMaxSteps = limit;
    const RunOutput run = runProgram(config);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> printed = lines(run.out);
    if (limit > 1.0) {
      ASSERT_EQ(printed.size(), 4u) << run.out;
      EXPECT_EQ(printed[0], "May not converge!!");
      EXPECT_EQ(printed[1].rfind("normGradient: ", 0), 0u);
      EXPECT_EQ(printed[2].rfind("step = 0, normGradient: ", 0), 0u);
      EXPECT_EQ(printed[3].rfind("Step 1 - Time: ", 0), 0u);
    } else {
      ASSERT_EQ(printed.size(), 1u) << run.out;
      EXPECT_EQ(printed[0].rfind("Step 1 - Time: ", 0), 0u);
    }
  }
}

// Runs that cannot start end with status 1 and one line on standard error
// before anything is written, the reports included: a failed allocation, a
// setting the loop or the model cannot serve, a control history that cannot
// serve, a file of the run that cannot be written.
struct StopCase {
  const char* name;
  std::function<void(TestConfig&)> change;
  const char* message;  // the whole line, or a part of it
  bool wholeLine;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ProgramStopTest : public ProgramTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ProgramStopTest, EndsWithOneLineOnStandardError) {
  const StopCase& c = GetParam();
  TestConfig config;
  c.change(config);
  const RunOutput run = runProgram(config);
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> err = lines(run.err);
  ASSERT_EQ(err.size(), 1u) << run.err;
  if (c.wholeLine) {
    EXPECT_EQ(err[0], c.message);
  } else {
    EXPECT_NE(err[0].find(c.message), std::string::npos) << err[0];
  }
  EXPECT_FALSE(fs::exists("config.txt"));
  EXPECT_FALSE(fs::exists("trajectory.txt"));
  EXPECT_FALSE(fs::exists("totalcosts.txt"));
  EXPECT_EQ(run.out.find("Step "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, ProgramStopTest,
    ::testing::Values(
        StopCase{"AllocationFailure", [](TestConfig& c) { c.horizon = -1; },
                 "failed allocating memory", true},
        StopCase{"SeveralIntervalsPerStep", [](TestConfig& c) { c.mpcStepsToImplement = 2; },
                 "mpcStepsToImplement = 2", false},
        StopCase{"MissingControlHistory", [](TestConfig& c) { c.uInitFromFile = true; },
                 "fpmpc: \"control.txt\": cannot open for reading: No such file or directory "
                 "(uInitFromFile = 1 starts from the control.txt of the output folder; start "
                 "from an earlier run's with --initial-control FILE)",
                 true},
        StopCase{"ResultFileIsADirectory",
                 [](TestConfig&) { fs::create_directory("statecosts.txt"); },
                 "fpmpc: cannot write \"statecosts.txt\": Is a directory (checked before the "
                 "run; nothing was written)",
                 true},
        StopCase{"OutputFolderIsAFile",
                 [](TestConfig& c) {
                   fpmpctest::writeFile("plain", "x");
                   c.setOutputFolder("plain");
                 },
                 "fpmpc: cannot write \"plain/config-detailed.txt\": Not a directory", false},
        StopCase{"GridTooCoarse",
                 [](TestConfig& c) {
                   c.stateDim = 3;
                   c.controlDim = 3;
                 },
                 "at least 4 points", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A result file named by a link (here to a full device, whose writes would
// fail) is not followed: the run stops before it writes anything, with
// status 1 and one line naming the file, and the link stays as it was.
TEST_F(ProgramTest, ResultFileThatIsALinkStopsTheRunBeforeItStarts) {
  fs::create_symlink("/dev/full", "statecosts.txt");
  TestConfig config;
  const RunOutput run = runProgram(config);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "fpmpc: cannot write \"statecosts.txt\": not a regular file but a symbolic link "
            "(never followed) (checked before the run; nothing was written)\n");
  EXPECT_FALSE(fs::exists("config.txt"));
  EXPECT_EQ(fs::read_symlink("statecosts.txt"), "/dev/full");
}

// A second run started from the control history of the first: it echoes the
// history and "done. " before its first step, and, applying its initial
// guess unchanged (zero iterations), repeats the first run's first control.
TEST_F(ProgramTest, SecondRunStartsFromFirstRunsControlFile) {
  TestConfig first;
  const RunOutput firstRun = runProgram(first);
  ASSERT_EQ(firstRun.status, 0) << firstRun.err;
  const std::string history = readFile("control.txt");
  const std::vector<std::string> historyLines = lines(history);
  ASSERT_EQ(historyLines.size(), 2u);

  TestConfig second;
  second.uInitFromFile = true;
  second.optMethod = 1;
  second.optimizerMaxSteps = 0;
  second.preOptimize = false;
  const RunOutput secondRun = runProgram(second);
  ASSERT_EQ(secondRun.status, 0) << secondRun.err;
  EXPECT_EQ(secondRun.err, "");

  std::string echo;
  for (const std::string& line : historyLines) {
    for (const std::string& value : fields(line)) {
      echo += value + "\n";
    }
  }
  echo += "done. \n";
  EXPECT_EQ(secondRun.out.substr(0, secondRun.out.find("Step 1")), echo);
  EXPECT_EQ(readFile("control.txt"), historyLines[0] + "\n" + historyLines[0] + "\n");
}

}  // namespace
