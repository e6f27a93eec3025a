// A process of the plane stated by formulas in x, y and t, through the real
// binary: the Ornstein-Uhlenbeck benchmark's formulas against the built-in
// process under both cost conventions, formulas that cannot serve, and the
// exact gradient of references and start charges.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/binaryrun.h"
#include "support/scratchdir.h"

namespace {

namespace fs = std::filesystem;
using fpmpctest::BinaryRun;
using fpmpctest::filesIn;
using fpmpctest::lines;
using fpmpctest::readLines;
using fpmpctest::runBinary;
using fpmpctest::ScratchDir;
using fpmpctest::writeFile;

const fs::path kExamples = fs::path(FPMPC_SOURCE_DIR) / "examples";

// A coarse grid and a few steps of the benchmark.
const std::vector<std::string> kCoarse = {"stateDim=55", "stateDimY=42", "dt=0.02", "mpcSteps=4"};

std::vector<std::string> arguments(const fs::path& file, const std::vector<std::string>& settings,
                                   const std::vector<std::string>& more = {}) {
  std::vector<std::string> all = {"--config", file.string()};
  for (const std::string& setting : settings) {
    all.insert(all.end(), {"--set", setting});
  }
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

std::vector<double> column(const fs::path& file) {
  std::vector<double> values;
  for (const std::string& line : readLines(file)) {
    values.push_back(std::stod(line));
  }
  return values;
}

class PlaneFormulaConvention : public testing::TestWithParam<const char*> {
 protected:
  ScratchDir scratch;
};

// The formulas state the built-in process: the same drift and diffusion
// bits, the initial density as a product of two normal densities and the
// desired one with the covariance Theta P + P Theta^T = Sigma Sigma^T
// solved by hand, equal to the built-in's up to rounding; the step costs
// agree to rounding under either convention.
TEST_P(PlaneFormulaConvention, FormulasGiveTheBuiltInBenchmark) {
  std::vector<std::string> settings = kCoarse;
  settings.push_back(std::string("stageCostAt=") + GetParam());
  for (const char* name : {"builtin", "formulas"}) {
    fs::create_directories(scratch.path() / name);
  }
  const BinaryRun builtIn =
      runBinary(arguments(kExamples / "plane-ou.toml", settings, {"-o", "builtin", "--quiet"}),
                scratch.path());
  const BinaryRun formulas = runBinary(
      arguments(kExamples / "plane-ou-formulas.toml", settings, {"-o", "formulas", "--quiet"}),
      scratch.path());
  ASSERT_EQ(builtIn.status, 0) << builtIn.err;
  ASSERT_EQ(formulas.status, 0) << formulas.err;
  for (const char* file : {"statecosts.txt", "controlcosts.txt"}) {
    const std::vector<double> a = column(scratch.path() / "builtin" / file);
    const std::vector<double> b = column(scratch.path() / "formulas" / file);
    ASSERT_EQ(a.size(), 4u) << file;
    ASSERT_EQ(b.size(), a.size()) << file;
    for (std::size_t k = 0; k < a.size(); ++k) {
      EXPECT_NEAR(b[k], a[k], 1e-8 * (std::fabs(a[k]) + 1e-3)) << file << " step " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Conventions, PlaneFormulaConvention, testing::Values("end", "start"),
                         [](const auto& info) {
                           return std::string(info.param) == "end" ? "StateAtTheEnd"
                                                                   : "StateAtTheStart";
                         });

struct BadCase {
  const char* name;
  std::vector<std::string> settings;
  // A part of the one line on standard error.
  const char* message;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadPlaneFormula : public testing::TestWithParam<BadCase> {
 protected:
  ScratchDir scratch;
};

// Exit 2, one line naming the formula, the place and what is wrong, and no
// file written.
TEST_P(BadPlaneFormula, RefusedBeforeAnyFileIsWritten) {
  const BadCase& c = GetParam();
  std::vector<std::string> settings = kCoarse;
  settings.insert(settings.end(), c.settings.begin(), c.settings.end());
  fs::create_directory(scratch.path() / "run");
  const BinaryRun run =
      runBinary(arguments(kExamples / "plane-ou-formulas.toml", settings), scratch.path() / "run");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  const std::vector<std::string> err = lines(run.err);
  ASSERT_EQ(err.size(), 1u) << run.err;
  EXPECT_NE(err[0].find(c.message), std::string::npos) << err[0];
  EXPECT_TRUE(filesIn(scratch.path() / "run").empty());
}

// The grid of kCoarse: x_i = -2.6 + 0.1 i, y_j = -2.1 + 0.1 j (i, j >= 1).
INSTANTIATE_TEST_SUITE_P(
    Formulas, BadPlaneFormula,
    testing::Values(
        BadCase{"SyntaxErrorWithItsPlace",
                {"drift1=-x +* y"},
                "drift1 = \"-x +* y\" does not parse at character 5"},
        BadCase{"UnknownNameWithTheNearest",
                {"diffusion2=sigm^2"},
                "diffusion2 = \"sigm^2\" unknown name \"sigm\" at character 1"},
        BadCase{"NotFiniteOnPartOfTheRectangle",
                {"drift2=sqrt(y)"},
                "drift2 = \"sqrt(y)\" is not finite at x = -2.5, y = -2"},
        BadCase{"NotFiniteLaterInTime",
                {"desiredDensity=normal(x, 0, 0.3 - t)"},
                "is not finite at x = -2.5, y = -2, t = 0.3 "},
        BadCase{"NegativeDiffusion",
                {"diffusion1=y"},
                "diffusion1 = \"y\" is negative at x = -2.5, y = -2 (-2): a diffusion D = "
                "sigma^2 is >= 0"},
        BadCase{"NotFiniteGain",
                {"controlDrift12=1/(x - x)"},
                "controlDrift12 = \"1/(x - x)\" is not finite at x = -2.5, y = -2"},
        BadCase{"DensityWithoutMass",
                {"initialDensity=0"},
                "initialDensity = \"0\" has no mass on the grid"},
        BadCase{"NegativeInitialDensity",
                {"initialDensity=y + 1"},
                "initialDensity = \"y + 1\" is negative at x = -2.5, y = -2 (-1)"},
        BadCase{"InitialDensityInTime",
                {"initialDensity=normal(x, t, 1)"},
                "unknown name \"t\" at character 11"},
        BadCase{"ConstantReferenceInSpace",
                {"controlRef1=x"},
                "controlRef1 = \"x\" uses x or y, but the control is one vector"},
        BadCase{"FormulaOfTheInterval",
                {"diffusion=0.1"},
                "diffusion = \"0.1\" is a formula of dimension 1, but the set has dimension 2"},
        BadCase{"ReferenceOfTheInterval",
                {"controlRef=1"},
                "controlRef = \"1\" is a formula of dimension 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A process of the plane missing formulas names them.
TEST(PlaneFormulaFile, MissingFormulasAreNamed) {
  ScratchDir scratch;
  writeFile(scratch.path() / "plane.toml", R"toml([model]
dimension = 2
stateDim = 20
[process]
drift1 = "-x"
initialDensity = "normal(x, 0, 0.1) * normal(y, 0, 0.1)"
desiredDensity = "normal(x, 0, 0.1) * normal(y, 0, 0.1)"
)toml");
  fs::create_directory(scratch.path() / "run");
  const BinaryRun run = runBinary({"--config", "../plane.toml"}, scratch.path() / "run");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
  EXPECT_NE(run.err.find("but drift2, diffusion1, diffusion2 are missing"), std::string::npos)
      << run.err;
  EXPECT_TRUE(filesIn(scratch.path() / "run").empty());
}

struct CheckCase {
  const char* name;
  std::vector<std::string> settings;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class PlaneFormulaGradientCheck : public testing::TestWithParam<CheckCase> {
 protected:
  ScratchDir scratch;
};

// --check-gradient sees order 2 for references that change with time and
// either charge, with a constant and a distributed control.
TEST_P(PlaneFormulaGradientCheck, ExactGradientHasOrderTwo) {
  std::vector<std::string> settings = {"stateDim=27", "stateDimY=20", "dt=0.025"};
  settings.insert(settings.end(), GetParam().settings.begin(), GetParam().settings.end());
  const BinaryRun run =
      runBinary(arguments(kExamples / "plane-ou-formulas.toml", settings, {"--check-gradient"}),
                scratch.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Observed order: 2.00"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Formulas, PlaneFormulaGradientCheck,
    testing::Values(CheckCase{"ConstantControlStartReferenceInTime",
                              {"stageCostAt=start", "controlRef1=2 + sin(10*t)"}},
                    CheckCase{"DistributedControlEndReferenceInSpaceAndTime",
                              {"controlDim=1080", "controlRef2=x*y - t", "odeMethod=2"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
