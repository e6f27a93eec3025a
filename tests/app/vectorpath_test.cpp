// The vector path through the real binary: both paths write the same files
// and lines, and a path that cannot be used stops the run before it writes
// anything.

#include "common/vectorpath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/binaryrun.h"
#include "support/bits.h"
#include "support/scratchdir.h"

namespace {

namespace fs = std::filesystem;
using fpmpctest::filesIn;
using fpmpctest::lines;
using fpmpctest::readFile;
using fpmpctest::runBinary;
using fpmpctest::ScratchDir;

// Standard output without the times it reports (the values of the lines
// "Step j - Time: s" and the line of the closed loop's time) and the line
// naming the run's folder.
std::vector<std::string> withoutTimes(const std::string& text) {
  std::vector<std::string> kept;
  for (std::string line : lines(text)) {
    if (line.rfind("Time of the closed loop", 0) == 0 || line.rfind("Files: ", 0) == 0) {
      continue;
    }
    const std::size_t at = line.find("Time:");
    if (line.rfind("Step ", 0) == 0 && at != std::string::npos) {
      line.erase(at + 5);
    }
    kept.push_back(line);
  }
  return kept;
}

// The rows of runstats.csv without the columns of measured time (named
// ...Seconds).
std::vector<std::string> withoutTimeColumns(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines(csv)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos;
         start = comma + 1) {
      fields.push_back(line.substr(start, comma - start));
    }
    fields.push_back(line.substr(start));
    rows.push_back(fields);
  }
  std::vector<std::string> kept(rows.size());
  for (std::size_t c = 0; !rows.empty() && c < rows[0].size(); ++c) {
    const std::string& name = rows[0][c];
    if (name.size() >= 7 && name.compare(name.size() - 7, 7, "Seconds") == 0) {
      continue;
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
      kept[r] += (c < rows[r].size() ? rows[r][c] : "") + ",";
    }
  }
  return kept;
}

// A value that is not a path stops the run before any file, with one line
// that shows the value escaped and cut as every message shows a token.
TEST(VectorPathSetting, UnknownOrUnsupportedPathStopsBeforeAnyFile) {
  struct Case {
    std::string value;
    std::string shown;
  };
  for (const Case& c : {Case{"avx512", "avx512"}, Case{"avx2\nbaseline", "avx2\\x0abaseline"},
                        Case{std::string(100000, 'v'), std::string(40, 'v') + "..."}}) {
    ScratchDir scratch;
    fs::create_directory("run");
    const auto run = runBinary({}, scratch.path() / "run",
                               {"FPMPC_VECTOR_PATH=" + fpmpctest::shellQuoted(c.value), ""});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(fs::is_empty("run"));
    EXPECT_EQ(run.err, "fpmpc: FPMPC_VECTOR_PATH=" + c.shown +
                           " is not a vector path; use baseline or avx2\n");
    EXPECT_EQ(run.out, "");
  }
}

// A run on both paths: its arguments.
struct PathRun {
  const char* name;
  std::vector<std::string> arguments;
};

void PrintTo(const PathRun& run, std::ostream* os) { *os << run.name; }

class SlowVectorPaths : public ::testing::TestWithParam<PathRun> {};

TEST_P(SlowVectorPaths, BothPathsWriteTheSameFilesAndLines) {
  FPMPC_REQUIRE_VECTOR_PATH(VectorPath::Avx2);
  ScratchDir scratch;
  fs::create_directory("baseline");
  fs::create_directory("avx2");
  const std::vector<std::string>& arguments = GetParam().arguments;
  const auto baseline =
      runBinary(arguments, scratch.path() / "baseline", {"FPMPC_VECTOR_PATH=baseline", ""});
  const auto avx2 = runBinary(arguments, scratch.path() / "avx2", {"FPMPC_VECTOR_PATH=avx2", ""});
  ASSERT_EQ(baseline.status, 0) << baseline.err;
  ASSERT_EQ(avx2.status, 0) << avx2.err;
  ASSERT_EQ(filesIn("baseline"), filesIn("avx2"));
  ASSERT_GE(filesIn("baseline").size(), 11u);
  for (const std::string& name : filesIn("baseline")) {
    const std::string a = readFile(fs::path("baseline") / name);
    const std::string b = readFile(fs::path("avx2") / name);
    if (name == "runstats.csv") {
      EXPECT_EQ(withoutTimeColumns(a), withoutTimeColumns(b)) << name;
    } else {
      EXPECT_EQ(a, b) << name;
    }
  }
  EXPECT_EQ(withoutTimes(baseline.out), withoutTimes(avx2.out));
}

// The default run (the adjoint gradient's backward step) and L-BFGS-B with
// the exact gradient (the exact backward step), on both schemes (the
// Chang-Cooper scheme's exact route with a scalar control: its partial
// sums).
INSTANTIATE_TEST_SUITE_P(
    Runs, SlowVectorPaths,
    ::testing::Values(PathRun{"DefaultRun", {}},
                      PathRun{"ExactGradient",
                              {"--set", "optMethod=3", "--set", "exactGradient=1"}},
                      PathRun{"ChangCooperScheme", {"--set", "scheme=2", "--set", "mpcSteps=3"}},
                      PathRun{"ChangCooperScalarExactGradient",
                              {"--set", "scheme=2", "--set", "controlDim=1", "--set", "optMethod=3",
                               "--set", "exactGradient=1", "--set", "mpcSteps=3"}}),
    [](const ::testing::TestParamInfo<PathRun>& info) { return std::string(info.param.name); });

}  // namespace
