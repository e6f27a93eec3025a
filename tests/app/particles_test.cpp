// The two uses of the particle ensemble through the real binary, each one
// option: the check of a run against its process and the closed loop on the
// process. One closed-loop step of example 1 on 20 000 paths.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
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

}  // namespace
