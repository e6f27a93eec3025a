// Short runs of the real binary on coarse grids: repeating a run from its
// own config.txt, parameter files against options, the order of the
// sources, the output folder, the initial control history and --quiet.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/binaryrun.h"
#include "support/scratchdir.h"

namespace {

namespace fs = std::filesystem;
using fpmpctest::BinaryRun;
using fpmpctest::filesIn;
using fpmpctest::kRunFiles;
using fpmpctest::lines;
using fpmpctest::masked;
using fpmpctest::readFile;
using fpmpctest::readLines;
using fpmpctest::runBinary;
using fpmpctest::runFolderFiles;
using fpmpctest::ScratchDir;
using fpmpctest::with;
using fpmpctest::writeFile;

// Example 3 on 19 points for two steps; lambda needs more than 6 digits and
// the penalty interval of state cost 2 is not its default, so a value list
// of 32 six-digit values alone would not repeat the run.
const std::vector<std::string> kSmallRun = {"--example", "3",
                                            "--set",     "stateDim=19",
                                            "--set",     "mpcSteps=2",
                                            "--set",     "lambda=0.00123456789",
                                            "--set",     "costFuncNo=2",
                                            "--set",     "xAdRb=3"};

class RunsTest : public testing::Test {
 protected:
  RunsTest() { fs::create_directory(scratch.path() / "cwd"); }
  BinaryRun run(const std::vector<std::string>& arguments) {
    return runBinary(arguments, scratch.path() / "cwd");
  }
  fs::path path(const std::string& relative) const { return scratch.path() / "cwd" / relative; }
  void expectSameFiles(const std::string& a, const std::string& b) {
    ASSERT_EQ(filesIn(path(a)), runFolderFiles());
    ASSERT_EQ(filesIn(path(b)), runFolderFiles());
    for (const std::string& name : kRunFiles) {
      EXPECT_EQ(readFile(path(a) / name), readFile(path(b) / name)) << name;
    }
  }

  ScratchDir scratch;
};

// A run repeated from its config.txt writes the same files and prints the
// same lines; without the exact values after the 32 it would not.
TEST_F(RunsTest, RunRepeatsFromItsOwnConfigTxt) {
  const BinaryRun first = run(with(kSmallRun, {"--output-dir", "first"}));
  ASSERT_EQ(first.status, 0) << first.err;
  const std::vector<std::string> list = readLines(path("first/config.txt"));
  ASSERT_EQ(list.size(), 33u + 3u);
  EXPECT_EQ(list[33], "lambda=0.00123456789");
  EXPECT_EQ(list[34], "costFuncNo=2");
  EXPECT_EQ(list[35], "xAdRb=3");

  const BinaryRun again = run({"--config", "first/config.txt", "--output-dir", "again"});
  ASSERT_EQ(again.status, 0) << again.err;
  expectSameFiles("first", "again");
  EXPECT_EQ(masked(again.out), masked(first.out));
  EXPECT_EQ(again.err, "");

  std::string rounded;
  for (std::size_t i = 0; i < 33; ++i) {
    rounded += list[i] + "\n";
  }
  writeFile(path("rounded.txt"), rounded);
  ASSERT_EQ(run({"--config", "rounded.txt", "--output-dir", "rounded", "--quiet"}).status, 0);
  EXPECT_NE(readFile(path("rounded/statecosts.txt")), readFile(path("first/statecosts.txt")));
}

// The same parameters from a TOML file (tables and a flat key) and from
// options give the same files.
TEST_F(RunsTest, TomlFileAndOptionsAgree) {
  writeFile(path("run.toml"),
            "exampleNo = 3\n"
            "[model]\nxLeft = 0\nlengthX = 25\nmu = 0.5\nsigma = 0.1\nstateDim = 19\n"
            "[control]\ncontrolLb = -4\ncontrolUb = 3.0\n"
            "[cost]\nlambda = 0.00123456789\ncostFuncNo = 2\nxAdRb = 3\n"
            "[mpc]\nmpcSteps = 2\nmpcStepsize = 0.25\n"
            "[ode]\ndt = 0.00024752\n");
  ASSERT_EQ(run({"--config", "run.toml", "--output-dir", "toml", "--quiet"}).status, 0);
  ASSERT_EQ(run(with(kSmallRun, {"--output-dir", "options", "--quiet"})).status, 0);
  expectSameFiles("toml", "options");
}

// The example's set, then the file, then each --set from left to right.
TEST_F(RunsTest, FileThenSettingsInOrder) {
  writeFile(path("run.toml"), "[cost]\nlambda = 0.5\n[mpc]\nhorizon = 2\n");
  const BinaryRun printed = run({"--set", "lambda=0.25", "--example", "3", "--config", "run.toml",
                                 "--set", "lambda=0.125", "--print-config"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  const auto value = [&](const std::string& name) {
    for (const std::string& line : lines(printed.out)) {
      if (line.find("] " + name + " ") != std::string::npos) {
        return line.substr(line.find_last_of(' ') + 1);
      }
    }
    return std::string("missing");
  };
  EXPECT_EQ(value("exampleNo"), "3");
  EXPECT_EQ(value("mu"), "0.5");        // example 3
  EXPECT_EQ(value("horizon"), "2");     // the file
  EXPECT_EQ(value("lambda"), "0.125");  // the last --set
  EXPECT_EQ(filesIn(path("")), std::set<std::string>{"run.toml"});
}

// The output folder is made with its parents; every file goes there, the
// comparison of gradients too, and nothing into the working directory.
TEST_F(RunsTest, OutputFolderIsMadeWithItsParents) {
  const BinaryRun result =
      run({"--set", "stateDim=19", "--set", "mpcSteps=1", "--set", "compareGradients=1",
           "--output-dir", "studies/lambda/run1", "--quiet"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(filesIn(path("")), std::set<std::string>{"studies"});
  std::set<std::string> expected = runFolderFiles();
  expected.insert("compareGradients.txt");
  EXPECT_EQ(filesIn(path("studies/lambda/run1")), expected);
  EXPECT_EQ(lines(readFile(path("studies/lambda/run1/trajectory.txt"))).size(), 2u);
  EXPECT_GT(lines(readFile(path("studies/lambda/run1/compareGradients.txt"))).size(), 19u);
}

TEST_F(RunsTest, OutputFolderThatCannotBeMadeFailsTheRun) {
  writeFile(path("blocked"), "a file\n");
  const BinaryRun result = run({"--set", "stateDim=19", "--output-dir", "blocked/run"});
  EXPECT_EQ(result.status, 1);
  const std::vector<std::string> err = lines(result.err);
  ASSERT_EQ(err.size(), 1u) << result.err;
  EXPECT_NE(err[0].find("\"blocked/run\""), std::string::npos) << err[0];
  EXPECT_EQ(filesIn(path("")), std::set<std::string>{"blocked"});
  EXPECT_EQ(readFile(path("blocked")), "a file\n");
}

// The initial guess from another run's control history: the history is
// echoed, the report says uInitFromFile, and the history is left alone.
TEST_F(RunsTest, InitialControlFromAnotherRun) {
  const std::vector<std::string> small = {"--set", "stateDim=19", "--set", "mpcSteps=2"};
  ASSERT_EQ(run(with(small, {"--output-dir", "first", "--quiet"})).status, 0);
  const std::string history = readFile(path("first/control.txt"));

  const BinaryRun second =
      run(with(small, {"--initial-control", "first/control.txt", "--output-dir", "second"}));
  ASSERT_EQ(second.status, 0) << second.err;
  std::string echo;
  for (const std::string& line : lines(history)) {
    std::istringstream values(line);
    for (std::string value; std::getline(values, value, '\t');) {
      echo += value + "\n";
    }
  }
  EXPECT_EQ(second.out.substr(0, echo.size() + 7), echo + "done. \n");
  EXPECT_EQ(readLines(path("second/config.txt")).at(27), "1");  // uInitFromFile
  EXPECT_EQ(readFile(path("first/control.txt")), history);

  const BinaryRun missing =
      run(with(small, {"--initial-control", "nowhere.txt", "--output-dir", "third"}));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("\"nowhere.txt\""), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(path("third/trajectory.txt")));
}

// Explicit Euler a little beyond its limit for the control of the run (a
// confining control u = -4 x, read as the initial guess and kept by an
// optimizer that stops at once), though within the limit of the estimate
// for no control: a mode seeded by rounding grows by orders of magnitude in
// every interval until the density's mass has left any sense in step 3. The
// run stops there with status 1; the two finished steps are on disk, nothing
// of the third, and no number that is not finite, but for the third step's
// row in runstats.csv: its optimizer's summary, "nan" for its results.
TEST_F(RunsTest, DivergingRunStopsWithStatusOne) {
  std::string row;
  for (int i = 0; i < 399; ++i) {
    row += (i > 0 ? "\t" : "") + std::to_string(-4.0 * (-5.0 + 0.025 * (i + 1)));
  }
  std::string history;
  for (int k = 0; k < 8; ++k) {
    history += row + "\n";
  }
  writeFile(path("confining.txt"), history);
  const BinaryRun result =
      run({"--set", "controlLb=-20", "--set", "controlUb=20", "--set", "dt=0.000598", "--set",
           "optimizerTol=1e10", "--set", "preOptimize=0", "--set", "mpcSteps=8",
           "--initial-control", "confining.txt", "--output-dir", "diverging"});
  EXPECT_EQ(result.status, 1);
  const std::vector<std::string> err = lines(result.err);
  ASSERT_EQ(err.size(), 1u) << result.err;
  for (const char* text :
       {"step 3", "t = 1 to 1.5", "mass", "2 finished steps", "dt", "implicit Euler"}) {
    EXPECT_NE(err[0].find(text), std::string::npos) << text << " in: " << err[0];
  }
  EXPECT_NE(result.out.find("Step 2 - Time: "), std::string::npos);
  EXPECT_EQ(result.out.find("Step 3 - Time: "), std::string::npos);
  // The summary of the two finished steps ends standard output.
  EXPECT_NE(result.out.find("\nSummary: 2 of 8 steps, total cost "), std::string::npos)
      << result.out;

  EXPECT_EQ(filesIn(path("diverging")), runFolderFiles());
  const std::vector<std::string> stats = lines(readFile(path("diverging/runstats.csv")));
  ASSERT_EQ(stats.size(), 4u);
  const std::string& stopped = stats.back();
  EXPECT_EQ(stopped.substr(0, 4), "3,1,");
  EXPECT_NE(stopped.find(",converged,"), std::string::npos) << stopped;
  EXPECT_TRUE(stopped.substr(0, stopped.rfind(',')).ends_with(",nan,nan,nan,nan")) << stopped;
  EXPECT_EQ(lines(readFile(path("diverging/trajectory.txt"))).size(), 3u);
  for (const char* name : {"control.txt", "adjTrajectory.txt", "desiredTrajectory.txt",
                           "statecosts.txt", "controlcosts.txt", "stagecosts.txt"}) {
    EXPECT_EQ(lines(readFile(path("diverging") / name)).size(), 2u) << name;
  }
  EXPECT_EQ(readFile(path("diverging/totalcosts.txt")), "");
  for (const std::string& name : runFolderFiles()) {
    std::string text = readFile(path("diverging") / name);
    if (name == "runstats.csv") {
      text.resize(text.rfind(stopped));
    }
    EXPECT_EQ(text.find("nan"), std::string::npos) << name;
    EXPECT_EQ(text.find("inf"), std::string::npos) << name;
  }
}

// The summary names the folder of the files on one line, a line feed in
// its name escaped as in every message.
TEST_F(RunsTest, FilesLineIsOneLine) {
  const BinaryRun result = run(with(kSmallRun, {"--output-dir", "two\nlines", "--quiet"}));
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> out = lines(result.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "Files: " + path("two\\x0alines").string()) << result.out;
}

// A thread of the sample paths that cannot be started (64 stacks of 8 MiB
// in an address space of 300 MB) stops the run with one line that names
// it; the closed loop before the validation is complete.
TEST_F(RunsTest, ThreadThatCannotStartIsNamed) {
  if (!fpmpctest::kAddressSpaceLimits) {
    GTEST_SKIP() << "an address-space limit does not go with AddressSanitizer";
  }
  const BinaryRun result = fpmpctest::runBinary(
      {"--validate", "--set", "particles=100000", "--set", "particleThreads=64", "--set",
       "stateDim=19", "--set", "mpcSteps=1", "--quiet", "-o", "validated"},
      scratch.path() / "cwd", {"prlimit --as=300000000", ""});
  EXPECT_EQ(result.status, 1);
  const std::vector<std::string> err = lines(result.err);
  ASSERT_EQ(err.size(), 1u) << result.err;
  EXPECT_EQ(err[0].rfind("fpmpc: cannot start thread ", 0), 0u) << err[0];
  EXPECT_TRUE(
      err[0].ends_with(" of 64 of the sample paths: Resource temporarily unavailable "
                       "(particleThreads = 64)"))
      << err[0];
  EXPECT_EQ(lines(readFile(path("validated/totalcosts.txt"))).size(), 2u);
  EXPECT_EQ(readFile(path("validated/validation.txt")), "");
}

// --quiet keeps the summary, the last lines of a loud run, and nothing else.
TEST_F(RunsTest, QuietPrintsOnlyTheSummary) {
  const BinaryRun loud = run({"--set", "stateDim=19", "--set", "mpcSteps=1", "-o", "loud"});
  ASSERT_EQ(loud.status, 0) << loud.err;
  EXPECT_NE(loud.out.find("Step 1 - Time: "), std::string::npos);
  const BinaryRun quiet =
      run({"--set", "stateDim=19", "--set", "mpcSteps=1", "-o", "quiet", "--quiet"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  const std::size_t summary = loud.out.find("Summary: ");
  ASSERT_NE(summary, std::string::npos) << loud.out;
  EXPECT_EQ(masked(quiet.out), masked(loud.out.substr(summary)));
  EXPECT_EQ(quiet.out.rfind("Summary: 1 of 1 steps", 0), 0u) << quiet.out;
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(readFile(path("quiet/trajectory.txt")), readFile(path("loud/trajectory.txt")));
}

// L-BFGS-B runs without the pre-optimizer unless it is asked for: the
// projected gradient method's progress lines appear only with preOptimize
// set.
TEST_F(RunsTest, PreOptimizerOffForLbfgsbUnlessAsked) {
  const std::vector<std::string> lbfgsb = {"--set",       "optMethod=3", "--set",
                                           "stateDim=19", "--set",       "mpcSteps=1"};
  const BinaryRun plain = run(lbfgsb);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find("normGradient"), std::string::npos) << plain.out;
  const BinaryRun asked = run(with(lbfgsb, {"--set", "preOptimize=1"}));
  ASSERT_EQ(asked.status, 0) << asked.err;
  EXPECT_NE(asked.out.find("normGradient"), std::string::npos) << asked.out;
}

// The value of a column of runstats.csv in the row of the first step.
std::string firstStepValue(const std::string& csv, const std::string& column) {
  const std::vector<std::string> rows = lines(csv);
  std::istringstream header(rows.at(0)), values(rows.at(1));
  for (std::string name, value;
       std::getline(header, name, ',') && std::getline(values, value, ',');) {
    if (name == column) {
      return value;
    }
  }
  return "";
}

// lineSearchRule chooses the optimizers' line search when useLinesearch is
// set: 1 (the default) the run of useLinesearch alone; 2 the shrinking step,
// whose first step is printed; 3 the rule whose every trial is a gradient,
// so that the main optimizer evaluates no cost but more gradients than its
// iterations. Without useLinesearch the rule changes nothing.
TEST_F(RunsTest, LineSearchRuleChoosesTheLineSearch) {
  const std::vector<std::string> small = {"--set", "stateDim=19", "--set", "mpcSteps=1"};
  const std::vector<std::string> searching = with(small, {"--set", "useLinesearch=1"});
  ASSERT_EQ(run(with(small, {"-o", "plain"})).status, 0);
  ASSERT_EQ(run(with(small, {"--set", "lineSearchRule=2", "-o", "ignored"})).status, 0);
  // The reports name the rule; the results do not depend on it.
  for (const std::string& name : kRunFiles) {
    if (name.rfind("config", 0) != 0) {
      EXPECT_EQ(readFile(path("ignored") / name), readFile(path("plain") / name)) << name;
    }
  }

  const BinaryRun byDefault = run(with(searching, {"-o", "default"}));
  const BinaryRun paper = run(with(searching, {"--set", "lineSearchRule=1", "-o", "paper"}));
  const BinaryRun armijo = run(with(searching, {"--set", "lineSearchRule=2", "-o", "armijo"}));
  const BinaryRun borzi = run(with(searching, {"--set", "lineSearchRule=3", "-o", "borzi"}));
  for (const BinaryRun* r : {&byDefault, &paper, &armijo, &borzi}) {
    ASSERT_EQ(r->status, 0) << r->err;
  }
  expectSameFiles("default", "paper");
  EXPECT_EQ(masked(paper.out), masked(byDefault.out));
  EXPECT_EQ(paper.out.find("stepsize = "), std::string::npos);
  EXPECT_NE(armijo.out.find("\nstepsize = "), std::string::npos) << armijo.out;
  EXPECT_NE(readFile(path("armijo/control.txt")), readFile(path("paper/control.txt")));

  const std::string paperStats = readFile(path("paper/runstats.csv"));
  const std::string borziStats = readFile(path("borzi/runstats.csv"));
  EXPECT_NE(firstStepValue(paperStats, "optCostEvaluations"), "0");
  EXPECT_EQ(firstStepValue(borziStats, "optCostEvaluations"), "0");
  EXPECT_GT(std::stoi(firstStepValue(borziStats, "optGradientEvaluations")),
            std::stoi(firstStepValue(borziStats, "optIterations")) + 1);
}

}  // namespace
