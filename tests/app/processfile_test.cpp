// A process stated by formulas through the real binary: the examples'
// process files against the built-in examples, formulas that cannot serve,
// a run repeated from its config.txt, and a run continued from the last line
// of an earlier run's trajectory.txt.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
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
using fpmpctest::readFile;
using fpmpctest::readLines;
using fpmpctest::runBinary;
using fpmpctest::ScratchDir;
using fpmpctest::writeFile;

const fs::path kExamples = fs::path(FPMPC_SOURCE_DIR) / "examples";

// A folder of its own to run in: the captured output of a run goes beside
// the working folder, so that tests running at once never share it.
fs::path workFolder(const ScratchDir& scratch) {
  const fs::path work = scratch.path() / "work";
  fs::create_directories(work);
  return work;
}

// The numbers of a result file, line by line (a header line starting with
// '#' left out).
std::vector<std::vector<double>> numbers(const fs::path& file) {
  std::vector<std::vector<double>> rows;
  for (const std::string& line : readLines(file)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::istringstream in(line);
    std::vector<double> row;
    for (double v; in >> v;) {
      row.push_back(v);
    }
    rows.push_back(row);
  }
  return rows;
}

// Column `name` of runstats.csv, as text.
std::vector<std::string> statsColumn(const fs::path& file, const std::string& name) {
  const std::vector<std::string> rows = readLines(file);
  const auto split = [](const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) {
      cells.push_back(cell);
    }
    return cells;
  };
  const std::vector<std::string> header = split(rows.at(0));
  const auto at = std::find(header.begin(), header.end(), name) - header.begin();
  std::vector<std::string> column;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    column.push_back(split(rows[r]).at(static_cast<std::size_t>(at)));
  }
  return column;
}

struct BuiltInCase {
  const char* name;
  int example;
  // The formulas are the built-in ones in their order of operations, but
  // for example 2's drift, which f + g u must write mu x + x u instead of
  // (mu + u) x.
  bool sameBits;
};

void PrintTo(const BuiltInCase& c, std::ostream* os) { *os << c.name; }

class BuiltInProcessFileTest : public testing::TestWithParam<BuiltInCase> {
 protected:
  ScratchDir scratch;
};

// Four steps of each: every value of every result file within 1e-9 of the
// largest value of its file (or one unit in the sixth significant digit,
// where a value that differs in its last bits prints on the other side of
// a rounding boundary), the same optimizer iterations and gradient
// evaluations; bit for bit, with the same CG iterations, where the
// formulas are the built-in ones.
TEST_P(BuiltInProcessFileTest, GivesTheFilesOfTheBuiltInExample) {
  const BuiltInCase& c = GetParam();
  const std::string file = (kExamples / ("example" + std::to_string(c.example) + ".toml")).string();
  const fs::path formulas = scratch.path() / "formulas";
  const fs::path builtIn = scratch.path() / "builtin";
  const BinaryRun a = runBinary(
      {"--quiet", "--config", file, "--set", "mpcSteps=4", "--output-dir", formulas.string()},
      workFolder(scratch));
  const BinaryRun b = runBinary({"--quiet", "--example", std::to_string(c.example), "--set",
                                 "mpcSteps=4", "--output-dir", builtIn.string()},
                                workFolder(scratch));
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  bool identical = true;
  for (const std::string& name : kRunFiles) {
    if (name.rfind("config", 0) == 0) {
      continue;
    }
    const auto x = numbers(formulas / name);
    const auto y = numbers(builtIn / name);
    ASSERT_EQ(x.size(), y.size()) << name;
    double largest = 0.0;
    for (const auto& row : y) {
      for (const double v : row) {
        largest = std::max(largest, std::fabs(v));
      }
    }
    for (std::size_t r = 0; r < y.size(); ++r) {
      ASSERT_EQ(x[r].size(), y[r].size()) << name << " line " << r + 1;
      for (std::size_t k = 0; k < y[r].size(); ++k) {
        EXPECT_NEAR(x[r][k], y[r][k], 1e-9 * largest + 1e-5 * std::fabs(y[r][k]))
            << name << " line " << r + 1;
      }
    }
    identical = identical && readFile(formulas / name) == readFile(builtIn / name);
  }
  EXPECT_EQ(identical, c.sameBits);
  const fs::path statsA = formulas / "runstats.csv";
  const fs::path statsB = builtIn / "runstats.csv";
  for (const char* column : {"preIterations", "optIterations", "optGradientEvaluations"}) {
    EXPECT_EQ(statsColumn(statsA, column), statsColumn(statsB, column)) << column;
  }
  if (c.sameBits) {
    EXPECT_EQ(statsColumn(statsA, "optCgIterations"), statsColumn(statsB, "optCgIterations"));
  }
  // The run's summary names the mass of the initial density.
  EXPECT_NE(a.out.find("Initial density: mass 1"), std::string::npos) << a.out;
}

INSTANTIATE_TEST_SUITE_P(Examples, BuiltInProcessFileTest,
                         testing::Values(BuiltInCase{"Example1", 1, true},
                                         BuiltInCase{"Example2", 2, false},
                                         BuiltInCase{"Example3", 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A small process of its own: an Ornstein-Uhlenbeck process on 39 points,
// two steps.
const char* const kSmallProcess = R"toml([model]
stateDim = 39
[mpc]
mpcSteps = 2
[process]
constants = { sigma = 0.8 }
drift = "-x"
controlDrift = "1"
diffusion = "sigma^2"
initialDensity = "normal(x, 0, 0.5)"
desiredDensity = "normal(x, sin(t), 0.5)"
)toml";

struct BadCase {
  const char* name;
  std::vector<std::string> arguments;
  // A part of the one line on standard error.
  const char* message;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadFormulaTest : public testing::TestWithParam<BadCase> {
 protected:
  ScratchDir scratch;
};

// Exit 2, one line naming the formula, the place and what is wrong, and no
// file written.
TEST_P(BadFormulaTest, RefusedBeforeAnyFileIsWritten) {
  const BadCase& c = GetParam();
  writeFile(scratch.path() / "small.toml", kSmallProcess);
  writeFile(scratch.path() / "five.txt", "0\t1\t2\t1\t0\n");
  fs::create_directory(scratch.path() / "run");
  std::vector<std::string> arguments = {"--config", "../small.toml"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const BinaryRun run = runBinary(arguments, scratch.path() / "run");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  const std::vector<std::string> err = lines(run.err);
  ASSERT_EQ(err.size(), 1u) << run.err;
  EXPECT_NE(err[0].find(c.message), std::string::npos) << err[0];
  EXPECT_TRUE(filesIn(scratch.path() / "run").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Formulas, BadFormulaTest,
    testing::Values(
        BadCase{"SyntaxErrorWithItsPlace",
                {"--set", "drift=-x +* 2"},
                "--set drift=-x +* 2: drift = \"-x +* 2\" does not parse at character 5"},
        BadCase{"UnknownNameWithTheNearest",
                {"--set", "diffusion=sigm^2"},
                "diffusion = \"sigm^2\" unknown name \"sigm\" at character 1; did you mean "
                "\"sigma\"?"},
        BadCase{"NotFiniteOnPartOfTheGrid",
                {"--set", "drift=sqrt(x)"},
                "drift = \"sqrt(x)\" is not finite at x = -4.75"},
        BadCase{"NotFiniteLaterInTime",
                {"--set", "desiredDensity=normal(x, 0, 1 - t)"},
                "is not finite at x = -4.75, t = 1 "},
        BadCase{"NegativeDiffusion",
                {"--set", "diffusion=x"},
                "diffusion = \"x\" is negative at x = -4.75 (-4.75): a diffusion D = sigma^2 is "
                ">= 0"},
        // The Chang-Cooper scheme takes the coefficients at the ends too,
        // where x + 4.9 is -0.1 while it is positive on the grid.
        BadCase{"NegativeDiffusionAtAnEndOfTheChangCooperScheme",
                {"--set", "scheme=2", "--set", "diffusion=x + 4.9"},
                "diffusion = \"x + 4.9\" is negative at x = -5, an end of the interval, where the "
                "Chang-Cooper scheme (scheme 2) takes it too (-0.1)"},
        BadCase{"DensityWithoutMass",
                {"--set", "initialDensity=0"},
                "initialDensity = \"0\" has no mass on the grid"},
        BadCase{"NegativeInitialDensity",
                {"--set", "initialDensity=x"},
                "initialDensity = \"x\" is negative at x = -4.75"},
        BadCase{"InitialDensityInTime",
                {"--set", "initialDensity=normal(x, t, 1)"},
                "unknown name \"t\" at character 11"},
        BadCase{"ScalarReferenceInX",
                {"--set", "controlDim=1", "--set", "controlRef=x"},
                "controlRef = \"x\" uses x, but the control is one value"},
        BadCase{"ConstantNamedLikeAFunction",
                {"--set", "constants.sin=1"},
                "constant \"sin\": a constant's name is"},
        BadCase{"UnknownEntryOfTheProcess", {"--set", "dirft=-x"}, "did you mean \"drift\"?"},
        BadCase{"InitialValuesOfAnotherGrid",
                {"--initial-density", "../five.txt"},
                "5 values of the initial density, but the grid has 41 points"}),
    [](const auto& info) { return std::string(info.param.name); });

// A process file missing a formula names it.
TEST(ProcessFileTest, MissingFormulaIsNamed) {
  ScratchDir scratch;
  std::string text = kSmallProcess;
  text.erase(text.find("desiredDensity"));
  writeFile(scratch.path() / "small.toml", text);
  fs::create_directory(scratch.path() / "run");
  const BinaryRun run = runBinary({"--config", "../small.toml"}, scratch.path() / "run");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(lines(run.err).size(), 1u);
  EXPECT_NE(run.err.find("but desiredDensity is missing"), std::string::npos) << run.err;
  EXPECT_TRUE(filesIn(scratch.path() / "run").empty());
}

// The Chang-Cooper scheme's explicit-Euler bound is taken at every sampling
// instant of the run, 0 to (mpcSteps + horizon) Ts = 1.5. dt = 0.0169 is
// within the bound of the diffusion 0.64, but not within that of 0.64 + 4 t
// at t = 1.5: there D = 6.64 on the whole interval, and with C = D/2 and
// w_{i+1} - w_i = h^2 / C the rate of point i is (C / h^2) (Bern(-w_i) +
// Bern(w_{i+1})) >= (C / h^2) (2 - h^2 / C) (Bern(-w) + Bern(w) = w coth(w/2)
// >= 2, |Bern'| <= 1), so the bound is below 1 / (D / h^2 - 1) = 0.0095.
TEST(ProcessFileTest, ChangCooperBoundHoldsAtEverySamplingInstant) {
  ScratchDir scratch;
  const fs::path work = workFolder(scratch);
  writeFile(work / "small.toml", kSmallProcess);
  const auto run = [&](const char* diffusion, const char* folder) {
    return runBinary(
        {"--quiet", "--config", "small.toml", "--set", "scheme=2", "--set",
         std::string("diffusion=") + diffusion, "--set", "dt=0.0169", "--output-dir", folder},
        work);
  };
  EXPECT_EQ(run("0.64", "constant").status, 0);
  const BinaryRun growing = run("0.64 + 4*t", "growing");
  EXPECT_EQ(growing.status, 2);
  ASSERT_EQ(lines(growing.err).size(), 1u) << growing.err;
  EXPECT_NE(growing.err.find("every constant control in [-10, 10] and every sampling instant "
                             "from 0 to 1.5)"),
            std::string::npos)
      << growing.err;
  const std::string bound = "only up to dt = ";
  const std::size_t at = growing.err.find(bound);
  ASSERT_NE(at, std::string::npos) << growing.err;
  EXPECT_LT(std::stod(growing.err.substr(at + bound.size())), 0.0095);
  EXPECT_FALSE(fs::exists(work / "growing"));
}

// The config.txt of a run with formulas, coefficients that change with time
// and a control reference repeats it: the same files, config.txt included.
TEST(ProcessFileTest, RunRepeatsFromItsConfigTxt) {
  ScratchDir scratch;
  const fs::path work = workFolder(scratch);
  std::string text = kSmallProcess;
  text.replace(text.find("sigma^2"), 7, "0.5 + 0.2*sin(t)");
  writeFile(work / "small.toml",
            text + "[cost]\ncontrolRef = \"0.3*x + t\"\nstageCostAt = \"start\"\n");
  const BinaryRun first =
      runBinary({"--quiet", "--config", "small.toml", "--output-dir", "a"}, work);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string config = readFile(work / "a" / "config.txt");
  EXPECT_NE(config.find("\ndiffusion=0.5 + 0.2*sin(t)\n"), std::string::npos) << config;
  EXPECT_NE(config.find("\nconstants.sigma=0.8\n"), std::string::npos);
  EXPECT_NE(config.find("\nstageCostAt=start\n"), std::string::npos);
  EXPECT_NE(readFile(work / "a" / "config-detailed.txt").find("controlRef      = 0.3*x + t"),
            std::string::npos);
  const BinaryRun second =
      runBinary({"--quiet", "--config", "a/config.txt", "--output-dir", "b"}, work);
  ASSERT_EQ(second.status, 0) << second.err;
  for (const std::string& name : kRunFiles) {
    EXPECT_EQ(readFile(work / "a" / name), readFile(work / "b" / name)) << name;
  }
}

// Under one pinned control, four steps of example 1 and two steps followed
// by two from the last line of their trajectory.txt give the same
// densities, to the six digits that line keeps.
TEST(ProcessFileTest, ContinuedRunFollowsTheLongerRun) {
  ScratchDir scratch;
  const fs::path work = workFolder(scratch);
  const std::vector<std::string> pinned = {"--quiet",       "--set", "stateDim=99",  "--set",
                                           "controlLb=0.7", "--set", "controlUb=0.7"};
  const auto run = [&](const char* folder, const char* steps, std::vector<std::string> more) {
    std::vector<std::string> arguments = pinned;
    arguments.insert(arguments.end(), {"--set", steps, "--output-dir", folder});
    arguments.insert(arguments.end(), more.begin(), more.end());
    return runBinary(arguments, work);
  };
  ASSERT_EQ(run("long", "mpcSteps=4", {}).status, 0);
  ASSERT_EQ(run("first", "mpcSteps=2", {}).status, 0);
  const BinaryRun continued =
      run("then", "mpcSteps=2", {"--initial-density", "first/trajectory.txt"});
  ASSERT_EQ(continued.status, 0) << continued.err;
  const auto longer = numbers(work / "long" / "trajectory.txt");
  const auto then = numbers(work / "then" / "trajectory.txt");
  ASSERT_EQ(longer.size(), 5u);
  ASSERT_EQ(then.size(), 3u);
  for (std::size_t r = 0; r < 3; ++r) {
    double largest = 0.0;
    for (const double v : longer[r + 2]) {
      largest = std::max(largest, std::fabs(v));
    }
    for (std::size_t k = 0; k < then[r].size(); ++k) {
      EXPECT_NEAR(then[r][k], longer[r + 2][k], 1e-5 * largest) << "line " << r + 1;
    }
  }
  EXPECT_NE(continued.out.find("Initial density: mass "), std::string::npos);
  EXPECT_NE(readFile(work / "then" / "config-detailed.txt")
                .find("--initial-density \"first/trajectory.txt\" line 3"),
            std::string::npos);
}

}  // namespace

namespace {

struct CheckCase {
  const char* name;
  const char* file;
  std::vector<std::string> settings;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class FormulaGradientCheckTest : public testing::TestWithParam<CheckCase> {
 protected:
  ScratchDir scratch;
};

// The exact gradient of a cost with a control reference, charged at the
// starts of the intervals or at their ends, of coefficients that change
// with time: --check-gradient sees order 2 and exits 0.
TEST_P(FormulaGradientCheckTest, ExactGradientHasOrderTwo) {
  const CheckCase& c = GetParam();
  std::vector<std::string> arguments = {"--check-gradient", "--config",
                                        (kExamples / c.file).string(), "--set", "exactGradient=1"};
  for (const std::string& setting : c.settings) {
    arguments.insert(arguments.end(), {"--set", setting});
  }
  const BinaryRun run = runBinary(arguments, workFolder(scratch));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Observed order: 2.00"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Formulas, FormulaGradientCheckTest,
                         testing::Values(CheckCase{"PublishedCaseScalarStart",
                                                   "published-a.toml",
                                                   {"stateDim=139", "odeMethod=1", "dt=1e-3"}},
                                         CheckCase{
                                             "TimeDependentDistributedStart",
                                             "moving-target.toml",
                                             {"stateDim=99", "stageCostAt=start", "horizon=3"}},
                                         CheckCase{"TimeDependentDistributedEnd",
                                                   "moving-target.toml",
                                                   {"stateDim=99", "horizon=2"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
