// The vector path through the real binary: both paths write the same files
// and lines, and a path that cannot be used stops the run before it writes
// anything.

#include "common/vectorpath.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bits.h"
#include "support/scratchdir.h"

namespace {

namespace fs = std::filesystem;
using fpmpctest::lines;
using fpmpctest::readFile;
using fpmpctest::ScratchDir;

// The lines of a standard output with the processor times of the steps
// ("Step j - Time: s") cut after "Time:".
std::vector<std::string> withoutTimes(const std::string& text) {
  std::vector<std::string> result = lines(text);
  for (std::string& line : result) {
    const std::size_t at = line.find("Time:");
    if (line.rfind("Step ", 0) == 0 && at != std::string::npos) {
      line.erase(at + 5);
    }
  }
  return result;
}

// Runs the binary in the folder dir with FPMPC_VECTOR_PATH=path, standard
// output and error into dir/../<dir>.out and .err; returns the exit status.
int runWithPath(const std::string& dir, const std::string& path) {
  fs::create_directory(dir);
  const std::string command = "cd " + dir + " && FPMPC_VECTOR_PATH=" + path + " '" +
                              std::string(FPMPC_BINARY) + "' > ../" + dir + ".out 2> ../" + dir +
                              ".err";
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(VectorPathSetting, UnknownOrUnsupportedPathStopsBeforeAnyFile) {
  ScratchDir scratch;
  EXPECT_EQ(runWithPath("run", "avx512"), 2);
  EXPECT_TRUE(fs::is_empty("run"));
  EXPECT_EQ(readFile("run.err"),
            "fpmpc: FPMPC_VECTOR_PATH=avx512 is not a vector path; use baseline or avx2\n");
  EXPECT_EQ(readFile("run.out"), "");
}

TEST(SlowVectorPaths, BothPathsWriteTheSameFilesAndLines) {
  FPMPC_REQUIRE_VECTOR_PATH(VectorPath::Avx2);
  ScratchDir scratch;
  ASSERT_EQ(runWithPath("baseline", "baseline"), 0) << readFile("baseline.err");
  ASSERT_EQ(runWithPath("avx2", "avx2"), 0) << readFile("avx2.err");
  int files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator("baseline")) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(readFile(entry.path()), readFile(fs::path("avx2") / name)) << name;
    ++files;
  }
  EXPECT_EQ(files, 11);
  // Standard output differs only in the processor times of the steps.
  EXPECT_EQ(withoutTimes(readFile("baseline.out")), withoutTimes(readFile("avx2.out")));
}

}  // namespace
