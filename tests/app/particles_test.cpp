// The two uses of the particle ensemble through the real binary, each one
// option: the check of a run against its process and the closed loop on the
// process. One closed-loop step of example 1 on 20 000 paths; two steps of
// the plane's Ornstein-Uhlenbeck benchmark on a small grid.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mpc/ensemblevalidation.h"
#include "support/binaryrun.h"
#include "support/scratchdir.h"

namespace {

namespace fs = std::filesystem;
using fpmpctest::BinaryRun;
using fpmpctest::filesIn;
using fpmpctest::lines;
using fpmpctest::readFile;
using fpmpctest::readLines;
using fpmpctest::runBinary;
using fpmpctest::runFolderFiles;
using fpmpctest::ScratchDir;

// The run's folder "out" below the working directory "run", which keeps
// nothing.
class ParticleOptionTest : public testing::Test {
 protected:
  ParticleOptionTest() : workDir(scratch.path() / "run"), runDir(workDir / "out") {
    fs::create_directory(workDir);
  }
  BinaryRun run(const std::string& option) {
    const BinaryRun result = runBinary({option, "--quiet", "--output-dir", "out", "--set",
                                        "mpcSteps=1", "--set", "particles=20000"},
                                       workDir);
    EXPECT_EQ(filesIn(workDir), std::set<std::string>{"out"});
    return result;
  }
  ScratchDir scratch;
  fs::path workDir;
  fs::path runDir;
};

// validation.txt beside the run's files: the header, the instants 0 and 0.5,
// the summary, which is also a line of the run's summary on standard output
// (kept by --quiet); the report names the mode.
TEST_F(ParticleOptionTest, ValidateAddsTheCheckOfTheRun) {
  const BinaryRun result = run("--validate");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::set<std::string> expected = runFolderFiles();
  expected.insert(EnsembleValidation::fileName);
  EXPECT_EQ(filesIn(runDir), expected);

  const std::vector<std::string> file = readLines(runDir / EnsembleValidation::fileName);
  ASSERT_EQ(file.size(), 4u);
  EXPECT_EQ(file[0], EnsembleValidation::header);
  EXPECT_EQ(file[1].substr(0, 2), "0\t");
  EXPECT_EQ(file[2].substr(0, 4), "0.5\t");
  const std::string summary = file[3].substr(std::string("#summary: ").size());
  const std::vector<std::string> out = lines(result.out);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[out.size() - 2], "Validation: " + summary);
  EXPECT_EQ(out.back().rfind("Files: ", 0), 0u);
  EXPECT_NE(readFile(runDir / "config.txt").find("particleMode=1\n"), std::string::npos);
}

// predictedTrajectory.txt beside the run's files, a line for each line of
// trajectory.txt; the run's summary names the state of the paths.
TEST_F(ParticleOptionTest, StochasticPlantRunsTheLoopOnThePaths) {
  const BinaryRun result = run("--stochastic-plant");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::set<std::string> expected = runFolderFiles();
  expected.insert("predictedTrajectory.txt");
  EXPECT_EQ(filesIn(runDir), expected);
  const std::vector<std::string> predicted = readLines(runDir / "predictedTrajectory.txt");
  const std::vector<std::string> trajectory = readLines(runDir / "trajectory.txt");
  ASSERT_EQ(predicted.size(), 2u);
  ASSERT_EQ(trajectory.size(), 2u);
  EXPECT_NE(predicted[1], trajectory[1]);
  const std::vector<std::string> out = lines(result.out);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[out.size() - 2], "Stochastic plant: 20000 paths, absorbed 0");
}

// The plane's benchmark (planeProcess 1) on 23 x 17 points of its
// rectangle, two steps of 0.1, a control per point or one on the whole
// rectangle.
class PlaneParticleOptionTest : public ParticleOptionTest {
 protected:
  static constexpr int nx = 23;
  static constexpr int ny = 17;
  BinaryRun runPlane(const std::string& option, const std::string& controlDim) {
    std::vector<std::string> arguments = {option, "--quiet", "--output-dir", "out"};
    for (const char* setting :
         {"dimension=2", "planeProcess=1", "stateDim=23", "stateDimY=17", "xLeft=-2.6",
          "lengthX=5.6", "yBottom=-2.1", "lengthY=4.3", "mpcStepsize=0.1", "dt=0.02", "horizon=2",
          "mpcSteps=2", "optimizerMaxSteps=5", "particles=20000"}) {
      arguments.insert(arguments.end(), {"--set", setting});
    }
    arguments.insert(arguments.end(), {"--set", "controlDim=" + controlDim});
    const BinaryRun result = runBinary(arguments, workDir);
    EXPECT_EQ(filesIn(workDir), std::set<std::string>{"out"});
    return result;
  }
  static std::set<std::string> planeFiles(const char* extra) {
    std::set<std::string> names = runFolderFiles();
    names.insert({"yCoords.txt", "grid.txt", extra});
    return names;
  }
};

// The fields of a tab- or space-separated line.
std::vector<double> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> values;
  for (std::string word; in >> word;) {
    values.push_back(std::strtod(word.c_str(), nullptr));
  }
  return values;
}

// validation.txt of the plane: its header, the instants 0, 0.1 and 0.2 with
// fifteen columns each (the paths' and the density's means and covariance
// side by side), the summary, also on standard output. At t = 0 both laws
// are the initial N((-1.5, -1), 0.2^2 I).
TEST_F(PlaneParticleOptionTest, ValidateChecksThePlanesRun) {
  for (const std::string& controlDim : {std::string("2"), std::to_string(2 * nx * ny)}) {
    const BinaryRun result = runPlane("--validate", controlDim);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(filesIn(runDir), planeFiles(EnsembleValidation::fileName));
    const std::vector<std::string> file = readLines(runDir / EnsembleValidation::fileName);
    ASSERT_EQ(file.size(), 5u);
    EXPECT_EQ(file[0], EnsembleValidation::planeHeader);
    for (int k = 0; k < 3; ++k) {
      const std::vector<double> row = fields(file[k + 1]);
      ASSERT_EQ(row.size(), 15u) << file[k + 1];
      EXPECT_NEAR(row[0], 0.1 * k, 1e-12);
      // The absorbed share of the paths, none at the start.
      EXPECT_GE(row[13], 0.0);
      EXPECT_LE(row[13], k == 0 ? 0.0 : 1.0);
    }
    const std::vector<double> start = fields(file[1]);
    // Means of the paths (within 5 standard errors of 0.2 / sqrt(20000))
    // and of the density on the grid, then the variances and covariance.
    for (const int c : {3, 4}) {
      EXPECT_NEAR(start[c], -1.5, 0.01) << c;
    }
    for (const int c : {5, 6}) {
      EXPECT_NEAR(start[c], -1.0, 0.01) << c;
    }
    for (const int c : {7, 8, 9, 10}) {
      EXPECT_NEAR(start[c], 0.04, 0.002) << c;
    }
    for (const int c : {11, 12}) {
      EXPECT_NEAR(start[c], 0.0, 0.002) << c;
    }
    const std::string summary = file[4].substr(std::string("#summary: ").size());
    const std::vector<std::string> out = lines(result.out);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[out.size() - 2], "Validation: " + summary);
  }
}

// predictedTrajectory.txt of the plane: a line of nx ny values for each line
// of trajectory.txt, which holds the paths' estimate, of mass 1 under the
// constant control, which absorbs none of them.
TEST_F(PlaneParticleOptionTest, StochasticPlantRunsThePlanesLoopOnThePaths) {
  const BinaryRun result = runPlane("--stochastic-plant", "2");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(filesIn(runDir), planeFiles("predictedTrajectory.txt"));
  const std::vector<std::string> predicted = readLines(runDir / "predictedTrajectory.txt");
  const std::vector<std::string> trajectory = readLines(runDir / "trajectory.txt");
  ASSERT_EQ(predicted.size(), 3u);
  ASSERT_EQ(trajectory.size(), 3u);
  const double cell = (5.6 / (nx + 1)) * (4.3 / (ny + 1));
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(fields(predicted[k]).size(), static_cast<std::size_t>(nx * ny));
    const std::vector<double> estimate = fields(trajectory[k]);
    ASSERT_EQ(estimate.size(), static_cast<std::size_t>(nx * ny));
    double mass = 0.0;
    for (const double v : estimate) {
      mass += cell * v;
    }
    EXPECT_NEAR(mass, 1.0, 1e-4) << "line " << k;
  }
  EXPECT_NE(predicted[1], trajectory[1]);
  const std::vector<std::string> out = lines(result.out);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[out.size() - 2], "Stochastic plant: 20000 paths, absorbed 0");
}

}  // namespace
