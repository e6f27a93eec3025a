// The command line of the real binary: what it refuses, what it prints, and
// that a refused or printing run writes nothing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/messagetext.h"
#include "config/configreport.h"
#include "config/fpmpcconfig.h"
#include "config/parameter.h"
#include "config/parametertable.h"
#include "support/binaryrun.h"
#include "support/scratchdir.h"

namespace {

namespace fs = std::filesystem;
using fpmpctest::BinaryRun;
using fpmpctest::filesIn;
using fpmpctest::lines;
using fpmpctest::readFile;
using fpmpctest::runBinary;
using fpmpctest::ScratchDir;
using fpmpctest::with;
using fpmpctest::writeFile;

// A scratch folder "run" holding one file of an earlier run, which a refused
// command line must leave as it is.
class CommandLineTest : public testing::Test {
 protected:
  CommandLineTest() : runDir(scratch.path() / "run") {
    fs::create_directory(runDir);
    writeFile(runDir / "config.txt", earlier);
  }
  BinaryRun run(const std::vector<std::string>& arguments) { return runBinary(arguments, runDir); }
  void expectNothingWritten() {
    EXPECT_EQ(filesIn(runDir), std::set<std::string>{"config.txt"});
    EXPECT_EQ(readFile(runDir / "config.txt"), earlier);
  }

  const std::string earlier = "an earlier run's file\n";
  ScratchDir scratch;
  fs::path runDir;
};

// A bad command line or parameter set: exit status 2, one line on standard
// error that names the parameter (or option) and the value, nothing on
// standard output, nothing written or created.
struct RefusalCase {
  const char* label;
  std::vector<std::string> arguments;
  std::vector<std::string> named;  // texts the line must contain
  const char* file = nullptr;      // the text of ../run.toml
  const char* limit = nullptr;     // an address-space limit in bytes (prlimit --as)
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class RefusalTest : public CommandLineTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, OneLineStatusTwoNothingWritten) {
  const RefusalCase& c = GetParam();
  if (c.limit != nullptr && !fpmpctest::kAddressSpaceLimits) {
    GTEST_SKIP() << "an address-space limit does not go with AddressSanitizer";
  }
  if (c.file != nullptr) {
    writeFile(scratch.path() / "run.toml", c.file);
  }
  // The output folder asked for is not made either.
  const BinaryRun result =
      runBinary(with({"--output-dir", "new/run"}, c.arguments), runDir,
                {c.limit != nullptr ? std::string("prlimit --as=") + c.limit : "", ""});
  EXPECT_EQ(result.status, 2);
  const std::vector<std::string> err = lines(result.err);
  ASSERT_EQ(err.size(), 1u) << result.err;
  EXPECT_EQ(err[0].rfind("fpmpc: ", 0), 0u) << err[0];
  for (const std::string& text : c.named) {
    EXPECT_NE(err[0].find(text), std::string::npos) << "\"" << text << "\" in: " << err[0];
  }
  EXPECT_EQ(result.out, "");
  expectNothingWritten();
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, RefusalTest,
    testing::Values(
        RefusalCase{"UnknownOption", {"--lambda", "1"}, {"--lambda"}},
        RefusalCase{"UnexpectedArgument", {"run.toml"}, {"run.toml"}},
        RefusalCase{"SetWithoutValue", {"--set"}, {"--set"}},
        RefusalCase{"SetWithoutEquals", {"--set", "lambda"}, {"lambda", "NAME=VALUE"}},
        RefusalCase{"UnknownName", {"--set", "lamda=0.1"}, {"\"lamda\"", "\"lambda\""}},
        RefusalCase{"NumberOverflow", {"--set", "lambda=1e999"}, {"lambda", "1e999"}},
        RefusalCase{"NotANumber", {"--set", "dt=nan"}, {"dt", "nan"}},
        RefusalCase{"TrailingText", {"--set", "stateDim=3x"}, {"stateDim", "3x"}},
        RefusalCase{"BoolWord", {"--set", "useLinesearch=yes"}, {"useLinesearch", "yes"}},
        RefusalCase{"GridTooCoarse", {"--set", "stateDim=3"}, {"stateDim", "3", ">= 4"}},
        RefusalCase{"EmptyInterval", {"--set", "lengthX=0"}, {"lengthX", "0"}},
        RefusalCase{"ControlDim", {"--set", "controlDim=2"}, {"controlDim", "2", "stateDim"}},
        RefusalCase{"BoundsCrossed",
                    {"--set", "controlLb=1", "--set", "controlUb=0"},
                    {"controlUb", "controlLb"}},
        RefusalCase{"NegativeLambda", {"--set", "lambda=-0.1"}, {"lambda", "-0.1", ">= 0"}},
        RefusalCase{"NegativeAlpha", {"--set", "alpha=-1"}, {"alpha", "-1"}},
        RefusalCase{"ZeroStep", {"--set", "dt=0"}, {"dt", "0", "> 0"}},
        RefusalCase{"StepBeyondInterval", {"--set", "dt=0.6"}, {"dt", "0.6", "mpcStepsize"}},
        RefusalCase{"NegativeSteps", {"--set", "mpcSteps=-1"}, {"mpcSteps", "-1"}},
        // One line: controlDim, which follows stateDim, is not named too.
        RefusalCase{"NegativeGrid", {"--set", "stateDim=-1"}, {"stateDim", "-1"}},
        RefusalCase{"NoHorizon", {"--set", "horizon=0"}, {"horizon", "0", ">= 1"}},
        RefusalCase{"SeveralIntervalsPerStep",
                    {"--set", "mpcStepsToImplement=2"},
                    {"mpcStepsToImplement", "2"}},
        RefusalCase{"ZeroFiniteDifferenceStep", {"--set", "optimizerHu=0"}, {"optimizerHu"}},
        RefusalCase{"ZeroTolerance", {"--set", "iterativeLESTol=0"}, {"iterativeLESTol"}},
        RefusalCase{"NoIterations", {"--set", "optimizerMaxSteps=0"}, {"optimizerMaxSteps"}},
        RefusalCase{"UnknownIntegrator", {"--set", "odeMethod=4"}, {"odeMethod", "4"}},
        RefusalCase{"CrankNicolsonWithConjugateGradients",
                    {"--set", "odeMethod=3", "--set", "lesOdeSolver=2"},
                    {"lesOdeSolver must be 3", "got 2"}},
        RefusalCase{"UnknownLinearSolver", {"--set", "lesOdeSolver=0"}, {"lesOdeSolver", "0"}},
        RefusalCase{
            "LinearSolverBeyondBandedLU", {"--set", "lesOdeSolver=4"}, {"lesOdeSolver", "4"}},
        RefusalCase{"UnknownOptimizer", {"--set", "optMethod=9"}, {"optMethod", "9"}},
        RefusalCase{"UnknownCost", {"--set", "costFuncNo=3"}, {"costFuncNo", "3"}},
        RefusalCase{"UnknownExample", {"--example", "4"}, {"exampleNo", "4"}},
        RefusalCase{"ExampleNotANumber", {"--example", "two"}, {"exampleNo", "two"}},
        RefusalCase{"ExampleNumberSet", {"--set", "exampleNo=0"}, {"exampleNo", "0"}},
        RefusalCase{"ExampleNumberInFile",
                    {"--config", "../run.toml"},
                    {"run.toml\" line 2", "exampleNo", "7"},
                    "\nexampleNo = 7\n"},
        RefusalCase{"MissingFile", {"--config", "none.toml"}, {"none.toml"}},
        RefusalCase{"FineGridBeyondExplicitLimit",
                    {"--set", "stateDim=799"},
                    {"dt = 0.0008", "explicit Euler", "0.000229253", "odeMethod = 2"}},
        // D = sigma^2 = 1e308, and D / h^2 overflows: no step is stable.
        RefusalCase{"DiffusionBeyondDoubles",
                    {"--set", "sigma=1e154"},
                    {"dt = 0.0008", "unstable on this grid for every dt", "odeMethod = 2"}},
        RefusalCase{"ForcedControlBeyondExplicitLimit",
                    {"--set", "controlLb=5", "--set", "controlUb=5"},
                    {"dt = 0.0008", "0.000775194", "control 5"}},
        RefusalCase{"UnknownScheme", {"--set", "scheme=3"}, {"scheme", "3"}},
        // 1 / max |A_ii| of the Chang-Cooper scheme under the constant
        // control 10, near x = -5 where the drift is 15.
        RefusalCase{"ChangCooperBeyondItsPositivityBound",
                    {"--set", "scheme=2", "--set", "dt=0.0009"},
                    {"dt = 0.0009", "Chang-Cooper", "non-negative only up to dt = 0.000878953",
                     "every constant control in [-10, 10]", "odeMethod = 2"}},
        RefusalCase{"GridBeyondMemory",
                    {"--set", "stateDim=2000000000"},
                    {"stateDim = 2000000000", "GiB", "memory"}},
        RefusalCase{
            "HorizonBeyondMemory", {"--set", "horizon=100000000"}, {"horizon = 100000000", "GiB"}},
        // The BFGS matrix of 20 000 controls, 1.5 GiB, within the machine but
        // beyond an address-space limit of 1 GiB.
        RefusalCase{"MatrixBeyondAddressSpaceLimit",
                    {"--set", "stateDim=20000", "--set", "odeMethod=2", "--set", "dt=0.5"},
                    {"stateDim = 20000", "more than the 1 GiB that the address-space limit"},
                    nullptr,
                    "1073741824"},
        // 2 lbfgsMemory N stateDim = 4e11 doubles of workspace, beside a
        // trajectory of 2e8.
        RefusalCase{
            "LbfgsbWorkspaceBeyondMemory",
            {"--set", "optMethod=3", "--set", "lbfgsMemory=1000", "--set", "stateDim=20000000",
             "--set", "horizon=10", "--set", "odeMethod=2", "--set", "dt=0.5"},
            {"stateDim = 20000000", "GiB", "the L-BFGS-B workspace"}},
        RefusalCase{"TomlSyntax", {"--config", "../run.toml"}, {"line 3"}, "a = 1\n\nb = \n"},
        RefusalCase{"TomlRepeatedKey",
                    {"--config", "../run.toml"},
                    {"line 2", "lambda"},
                    "lambda = 1\nlambda = 2\n"},
        RefusalCase{"TomlWrongType",
                    {"--config", "../run.toml"},
                    {"line 2", "horizon", "string"},
                    "[mpc]\nhorizon = \"2\"\n"},
        RefusalCase{"TomlNumberForAGroup",
                    {"--config", "../run.toml"},
                    {"line 1", "model must be a table of parameters, got an integer"},
                    "model = 5\n"},
        RefusalCase{"TomlUnknownName",
                    {"--config", "../run.toml"},
                    {"line 1", "\"horizn\"", "\"horizon\""},
                    "horizn = 2\n"},
        RefusalCase{"TomlValueOutOfRange",
                    {"--config", "../run.toml"},
                    {"line 1", "dt", "-1"},
                    "dt = -1\n"},
        RefusalCase{"SettingOverFileStillChecked",
                    {"--config", "../run.toml", "--set", "stateDim=3"},
                    {"--set stateDim=3"},
                    "stateDim = 49\n"},
        RefusalCase{"UnknownParticleMode", {"--set", "particleMode=3"}, {"particleMode", "3"}},
        RefusalCase{"NoPaths", {"--validate", "--set", "particles=0"}, {"particles", "0"}},
        RefusalCase{"PathStepBeyondInterval",
                    {"--set", "particleDt=0.7"},
                    {"particleDt", "0.7", "mpcStepsize"}},
        RefusalCase{"ThreadsBeyondTheirMaximum",
                    {"--set", "particleThreads=1025"},
                    {"particleThreads", "1025", "from 0 to 1024"}},
        RefusalCase{"NegativeKernelWidth",
                    {"--set", "particleKernelWidth=-0.01"},
                    {"particleKernelWidth", "-0.01"}},
        RefusalCase{"BothParticleUses",
                    {"--validate", "--stochastic-plant"},
                    {"--stochastic-plant", "--validate"}}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.label); });

// The mistakes a new user makes and the one line that answers each: the exit
// status, the whole line on standard error, and nothing written.
struct MessageCase {
  const char* label;
  std::vector<std::string> arguments;
  int status;
  const char* line;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.label; }

class MessageTest : public CommandLineTest, public testing::WithParamInterface<MessageCase> {};

TEST_P(MessageTest, OneLineThatSaysWhatToDo) {
  const MessageCase& c = GetParam();
  const BinaryRun result = run(c.arguments);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, std::string(c.line) + "\n");
  expectNothingWritten();
}

INSTANTIATE_TEST_SUITE_P(
    FirstMistakes, MessageTest,
    testing::Values(
        MessageCase{"OptionMisspelt",
                    {"--exmaple", "2"},
                    2,
                    "fpmpc: unknown option --exmaple; did you mean --example? (see fpmpc --help)"},
        MessageCase{"OptionInOtherCase",
                    {"--Quiet"},
                    2,
                    "fpmpc: unknown option --Quiet; did you mean --quiet? (see fpmpc --help)"},
        MessageCase{"ParameterWrittenAsOption",
                    {"--lambda=1e-4"},
                    2,
                    "fpmpc: unknown option --lambda; lambda is a parameter: --set lambda=1e-4 "
                    "(see fpmpc --help)"},
        MessageCase{"SettingInThreeWords",
                    {"--set", "lambda", "=", "1e-4"},
                    2,
                    "fpmpc: --set lambda = 1e-4: write NAME=VALUE as one word, without blanks: "
                    "--set lambda=1e-4"},
        MessageCase{"SettingSplitAfterEquals",
                    {"--set", "horizon=", "2"},
                    2,
                    "fpmpc: --set horizon= 2: write NAME=VALUE as one word, without blanks: "
                    "--set horizon=2"},
        MessageCase{"SettingSplitBeforeEquals",
                    {"--set", "horizon", "=2"},
                    2,
                    "fpmpc: --set horizon =2: write NAME=VALUE as one word, without blanks: "
                    "--set horizon=2"},
        MessageCase{"QuietAndVerbose",
                    {"--quiet", "--verbose"},
                    2,
                    "fpmpc: --quiet excludes --verbose (see fpmpc --help)"},
        MessageCase{"NoClosedLoopSteps",
                    {"--set", "mpcSteps=0"},
                    2,
                    "fpmpc: --set mpcSteps=0: mpcSteps must be an integer >= 1, got 0"},
        MessageCase{"IntegerWithExponentNotWhole",
                    {"--set", "particles=1.5e0"},
                    2,
                    "fpmpc: --set particles=1.5e0: particles must be an integer >= 1, got "
                    "\"1.5e0\""},
        MessageCase{"HistoryMissingFromTheOutputFolder",
                    {"--set", "uInitFromFile=1", "--set", "stateDim=49"},
                    1,
                    "fpmpc: \"control.txt\": cannot open for reading: No such file or directory "
                    "(uInitFromFile = 1 starts from the control.txt of the output folder; start "
                    "from an earlier run's with --initial-control FILE)"},
        MessageCase{"AdjointGradientShowsOrderOne",
                    {"--check-gradient", "--example", "3", "--set", "stateDim=49"},
                    1,
                    "fpmpc: the gradient is not the derivative of the cost: its Taylor remainder "
                    "falls with order 1.00, 2 expected (the adjoint gradient, exactGradient = 0, "
                    "is expected to show order 1; --set exactGradient=1 checks the exact "
                    "derivative of the discrete cost)"}),
    [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.label); });

// What the refusal quotes of an argument is cut and escaped: one short line
// however long the argument (a file name is cut only beyond the longest path
// the system opens), and no terminal control byte passed on.
TEST_F(CommandLineTest, ArgumentsAreEchoedInOneShortLine) {
  const std::string longText(5000, '7');
  struct Case {
    std::vector<std::string> arguments;
    std::size_t longest;
  };
  for (const Case& c :
       {Case{{"--" + longText}, 300}, Case{{"--set", "lambda=" + longText + "x"}, 300},
        Case{{"--set", "x" + longText + "=1"}, 300}, Case{{"--set", "lambda=\x1b[2J"}, 300},
        Case{{"--example", longText}, 300}, Case{{"--config", longText}, quotedPathLength + 100}}) {
    const BinaryRun result = run(c.arguments);
    EXPECT_EQ(result.status, 2);
    const std::vector<std::string> err = lines(result.err);
    ASSERT_EQ(err.size(), 1u) << result.err.substr(0, 300);
    EXPECT_LT(err[0].size(), c.longest) << err[0].substr(0, 300);
    EXPECT_EQ(err[0].find('\x1b'), std::string::npos) << err[0];
    expectNothingWritten();
  }
}

// A --config that could only be waited on, a pipe no process writes to or
// a device, is refused at once.
TEST_F(CommandLineTest, ConfigThatWouldBeWaitedOnIsRefused) {
  ASSERT_EQ(mkfifo((scratch.path() / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* path;
    const char* problem;
  };
  for (const Case& c :
       {Case{"../fifo", "is a pipe that no process writes to, not a parameter file"},
        Case{"/dev/zero", "is a device or a socket, not a parameter file"}}) {
    const BinaryRun result = run({"--config", c.path});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, std::string("fpmpc: --config \"") + c.path + "\": " + c.problem + "\n");
    expectNothingWritten();
  }
}

// Every bad value is reported, each on its own line.
TEST_F(CommandLineTest, EveryBadValueHasItsLine) {
  const BinaryRun result = run({"--set", "lambda=x", "--set", "dt=y", "--set", "horizn=2"});
  EXPECT_EQ(result.status, 2);
  const std::vector<std::string> err = lines(result.err);
  ASSERT_EQ(err.size(), 3u) << result.err;
  EXPECT_NE(err[0].find("lambda"), std::string::npos);
  EXPECT_NE(err[1].find("dt"), std::string::npos);
  EXPECT_NE(err[2].find("\"horizon\""), std::string::npos);
  expectNothingWritten();
}

// The words of a text with every run of blanks and line feeds made one blank.
std::string singleSpaced(const std::string& text) {
  std::istringstream words(text);
  std::string joined;
  for (std::string word; words >> word;) {
    joined += (joined.empty() ? "" : " ") + word;
  }
  return joined;
}

// --help starts with the usage line, fits 80 columns and lists every option
// and every parameter of the table with its allowed values; --version names
// the program and its version.
TEST_F(CommandLineTest, HelpNamesEveryOptionAndParameter) {
  const BinaryRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  const std::vector<std::string> helpLines = lines(help.out);
  ASSERT_FALSE(helpLines.empty());
  EXPECT_EQ(helpLines[0], "Usage: fpmpc [OPTIONS]");
  for (const std::string& line : helpLines) {
    EXPECT_LE(line.size(), 80u) << line;
  }
  for (const char* option : {"--example", "--set", "--config", "--output-dir", "--initial-control",
                             "--validate", "--stochastic-plant", "--print-config",
                             "--check-gradient", "--quiet", "--verbose", "--help", "--version"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const std::string words = singleSpaced(help.out);
  for (const Parameter& row : ParameterTable::rows()) {
    const std::string entry = std::string(" ") + row.name + " (" + row.typeName() +
                              "): " + row.allowedText() + "; default ";
    EXPECT_NE(words.find(" " + singleSpaced(entry)), std::string::npos) << entry;
  }
  for (int group = 1; group <= ParameterTable::groupCount; ++group) {
    EXPECT_NE(help.out.find(std::string("[") + ParameterTable::groupName(group) + "]"),
              std::string::npos);
  }

  const BinaryRun version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "fpmpc " FPMPC_VERSION "\n");
  expectNothingWritten();
}

// The three examples' own sets pass every check, the stability estimate of
// explicit Euler included; implicit Euler is not held to it.
TEST_F(CommandLineTest, ExampleSetsAndImplicitEulerOnFineGridsAreAccepted) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--example", "1"},
                                             {"--example", "2"},
                                             {"--example", "3"},
                                             {"--set", "stateDim=799", "--set", "odeMethod=2"}}) {
    const BinaryRun result = run(with(arguments, {"--print-config"}));
    EXPECT_EQ(result.status, 0) << arguments[1] << ": " << result.err;
  }
  expectNothingWritten();
}

// --print-config prints the report of the set the options make, and writes
// nothing.
TEST_F(CommandLineTest, PrintConfigWritesNothing) {
  const BinaryRun result =
      run({"--example", "3", "--set", "lambda=0.5", "--set", "horizon=2", "--print-config"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  FPMPCConfig expected = ParameterTable::exampleSet(3);
  expected.setHorizon(2);
  expected.setLambda(0.5);
  std::ostringstream report;
  ConfigReport::print(report, expected);
  EXPECT_EQ(result.out, report.str());
  expectNothingWritten();
}

// --check-gradient runs the Taylor test instead of the closed loop and writes
// nothing: on example 3 (whose initial guess is no kink of the drift speed)
// the exact gradient passes with order 2, the adjoint route fails with
// order 1 and one line on standard error.
TEST_F(CommandLineTest, CheckGradientReportsTheOrder) {
  const std::vector<std::string> small = {"--check-gradient", "--example", "3", "--set",
                                          "stateDim=49"};
  std::vector<std::string> exact = small;
  exact.insert(exact.end(), {"--set", "exactGradient=1"});
  const BinaryRun passed = run(exact);
  EXPECT_EQ(passed.status, 0) << passed.err;
  EXPECT_EQ(passed.err, "");
  EXPECT_NE(passed.out.find("Observed order: 2.00\n"), std::string::npos) << passed.out;
  EXPECT_NE(passed.out.find("  1e-06     "), std::string::npos) << passed.out;

  const BinaryRun failed = run(small);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find("Observed order: 1.00\n"), std::string::npos) << failed.out;
  EXPECT_EQ(lines(failed.err).size(), 1u) << failed.err;
  EXPECT_NE(failed.err.find("not the derivative of the cost"), std::string::npos);
  expectNothingWritten();
}

// The Chang-Cooper scheme's exact gradient passes the Taylor test with
// explicit and implicit Euler (banded LU) and Crank-Nicolson, scalar and
// distributed control; so does its adjoint route on implicit Euler, whose
// gradient density is the exact derivative of p^T A(u) x paired as the
// exact route pairs it.
TEST_F(CommandLineTest, ChangCooperGradientsPassTheTaylorTest) {
  const std::vector<std::string> exact = {"--set", "exactGradient=1"};
  const std::vector<std::string> implicitLU = {"--set", "odeMethod=2", "--set", "lesOdeSolver=3"};
  const std::vector<std::string> crankNicolson = {"--set", "odeMethod=3", "--set",
                                                  "lesOdeSolver=3"};
  const std::vector<std::string> scalar = {"--set", "controlDim=1"};
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> options;
  };
  for (const Case& c : {Case{"exact, explicit, distributed", {exact}},
                        Case{"exact, explicit, scalar", {exact, scalar}},
                        Case{"exact, implicit, distributed", {exact, implicitLU}},
                        Case{"exact, implicit, scalar", {exact, implicitLU, scalar}},
                        Case{"exact, Crank-Nicolson, distributed", {exact, crankNicolson}},
                        Case{"adjoint route, implicit, distributed", {implicitLU}}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--check-gradient", "--set", "scheme=2", "--set",
                                          "stateDim=49"};
    for (const auto& option : c.options) {
      arguments.insert(arguments.end(), option.begin(), option.end());
    }
    const BinaryRun result = run(arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("consistent with the cost (order near 2)"), std::string::npos)
        << result.out;
  }
  expectNothingWritten();
}

}  // namespace
