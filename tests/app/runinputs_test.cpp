// What a user hands to the real binary and where it writes: control
// histories that cannot serve, a folder the run may not write to, a standard
// output that fails.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/binaryrun.h"
#include "support/scratchdir.h"

namespace {

namespace fs = std::filesystem;
using fpmpctest::BinaryRun;
using fpmpctest::filesIn;
using fpmpctest::lines;
using fpmpctest::readFile;
using fpmpctest::ScratchDir;
using fpmpctest::writeFile;

// A run of a coarse grid, two steps: 9 controls per line, bounds [-10, 10].
const std::vector<std::string> smallRun = {"--set", "stateDim=9", "--set", "mpcSteps=2"};

std::vector<std::string> withHistory(std::vector<std::string> arguments) {
  arguments.insert(arguments.end(), {"--set", "uInitFromFile=1"});
  return arguments;
}

std::string historyLine(const std::string& third) {
  return "1\t2\t" + third + "\t4\t5\t6\t7\t8\t9\n";
}

// A history that cannot serve stops the run before any file is opened: one
// line on standard error naming the problem, nothing on standard output,
// the folder holding the history alone, unchanged.
struct HistoryCase {
  const char* name;
  std::function<void()> make;  // makes control.txt in the working directory
  std::vector<std::string> extraArguments;
  const char* problem;
  int status;
};

void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }

class BadHistoryTest : public ::testing::TestWithParam<HistoryCase> {
 protected:
  ScratchDir scratch;
};

TEST_P(BadHistoryTest, StopsBeforeAnythingIsWritten) {
  const HistoryCase& c = GetParam();
  fs::create_directory("run");
  fs::current_path("run");
  c.make();
  fs::current_path("..");
  const fs::path history = scratch.path() / "run" / "control.txt";
  const bool regular = fs::is_regular_file(history);
  const std::string before = regular ? readFile(history) : "";
  const auto modified = fs::last_write_time(history);

  std::vector<std::string> arguments = withHistory(smallRun);
  arguments.insert(arguments.end(), c.extraArguments.begin(), c.extraArguments.end());
  const BinaryRun run = fpmpctest::runBinary(arguments, scratch.path() / "run");

  EXPECT_EQ(run.status, c.status);
  const std::vector<std::string> err = lines(run.err);
  ASSERT_EQ(err.size(), 1u) << run.err.substr(0, 500);
  EXPECT_NE(err[0].find(c.problem), std::string::npos) << err[0];
  EXPECT_LT(err[0].size(), 300u);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(filesIn(scratch.path() / "run"), std::set<std::string>{"control.txt"});
  if (regular) {
    EXPECT_EQ(readFile(history), before);
  }
  EXPECT_EQ(fs::last_write_time(history), modified);
}

INSTANTIATE_TEST_SUITE_P(
    Histories, BadHistoryTest,
    ::testing::Values(
        HistoryCase{"ValueOutOfBounds",
                    [] { writeFile("control.txt", historyLine("3") + historyLine("50")); },
                    {},
                    "\"control.txt\": line 2, column 3: \"50\" lies outside the control bounds "
                    "[controlLb, controlUb] = [-10, 10]",
                    1},
        HistoryCase{"NotANumber",
                    [] { writeFile("control.txt", historyLine("nan") + historyLine("3")); },
                    {},
                    "line 1, column 3: \"nan\" is not a finite number",
                    1},
        // A history of a 399-point run in a 9-point run.
        HistoryCase{"AnotherGrid",
                    [] {
                      std::string line = "0";
                      for (int i = 1; i < 399; ++i) line += "\t0";
                      writeFile("control.txt", line + "\n" + line + "\n");
                    },
                    {},
                    "line 1 holds 399 values, but controlDim = 9 are needed per line",
                    1},
        HistoryCase{"ShorterRun",
                    [] { writeFile("control.txt", historyLine("3")); },
                    {},
                    "ends after line 1, but mpcSteps = 2 lines of controls are needed",
                    1},
        HistoryCase{"HugeToken",
                    [] { writeFile("control.txt", std::string(5'000'000, '7') + "\n"); },
                    {},
                    "line 1 does not end within",
                    1},
        HistoryCase{"Directory",
                    [] { fs::create_directory("control.txt"); },
                    {},
                    "\"control.txt\": is a directory, not a regular file",
                    1},
        // Without the check a FIFO with no writer would block the run.
        HistoryCase{"Fifo",
                    [] { ASSERT_EQ(mkfifo("control.txt", 0600), 0); },
                    {},
                    "\"control.txt\": is a FIFO, not a regular file",
                    1},
        // A device never ends; --initial-control names it in place of the
        // history of the output folder.
        HistoryCase{"Device",
                    [] { writeFile("control.txt", historyLine("3") + historyLine("3")); },
                    {"--initial-control", "/dev/zero"},
                    "\"/dev/zero\": is a character device, not a regular file",
                    1},
        // A horizon the history cannot cover is a problem of the parameter
        // set.
        HistoryCase{"HorizonBeyondHistory",
                    [] { writeFile("control.txt", historyLine("3") + historyLine("3")); },
                    {"--set", "horizon=3"},
                    "horizon must be <= mpcSteps (2) when uInitFromFile is set",
                    2}),
    [](const auto& info) { return std::string(info.param.name); });

// The output folder that a run would create, with its missing parents, is
// not left behind empty when the run is refused before writing anything.
TEST(BadHistoryTest, RefusedRunLeavesNoNewOutputFolder) {
  ScratchDir scratch;
  fs::create_directory("kept");
  writeFile("control.txt", historyLine("50") + historyLine("3"));
  std::vector<std::string> arguments = smallRun;
  arguments.insert(arguments.end(),
                   {"--initial-control", "control.txt", "--output-dir", "kept/new/deeper"});
  const BinaryRun run = fpmpctest::runBinary(arguments, scratch.path());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(fs::is_directory("kept"));
  EXPECT_FALSE(fs::exists("kept/new"));
}

// A folder the run may not write to stops the default run before it
// computes anything: one line, status 1, no progress line, nothing written.
// Root may write anywhere, so as root the program runs as the unprivileged
// user nobody (setpriv from util-linux).
TEST(UnwritableFolderTest, ReadOnlyFolderStopsBeforeTheRun) {
  ScratchDir scratch;
  std::string prefix;
  if (geteuid() == 0) {
    if (std::system("command -v setpriv > /dev/null 2>&1") != 0) {
      GTEST_SKIP() << "running as root without setpriv to drop the privileges";
    }
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
  }
  const fs::path folder = scratch.path() / "readonly";
  fs::create_directory(folder);
  fs::create_directory(scratch.path() / "work");
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  const BinaryRun run =
      fpmpctest::runBinary({"--output-dir", "../readonly"}, scratch.path() / "work", {prefix, ""});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "fpmpc: cannot lock the output folder: cannot open \"../readonly/.fpmpc.lock\": "
            "Permission denied (nothing was written)\n");
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(fs::is_empty(scratch.path() / "work"));
}

// Standard output that cannot be written: the run goes on and writes its
// result files, then one line names the failure and the status is 1. A
// closed standard output must not let a result file take its descriptor.
TEST(FailingStandardOutputTest, RunEndsWithStatusOneAndItsFilesWritten) {
  struct Case {
    const char* target;
    const char* reason;
  };
  for (const Case& c :
       {Case{"> /dev/full", "No space left on device"}, Case{">&-", "Bad file descriptor"}}) {
    SCOPED_TRACE(c.target);
    ScratchDir scratch;
    fs::create_directory("run");
    const BinaryRun run = fpmpctest::runBinary(smallRun, scratch.path() / "run", {"", c.target});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("fpmpc: error writing standard output: ") + c.reason + "\n");
    EXPECT_EQ(lines(readFile("run/trajectory.txt")).size(), 3u);
    EXPECT_EQ(lines(readFile("run/totalcosts.txt")).size(), 2u);
    EXPECT_EQ(filesIn("run").size(), 12u);
  }
}

}  // namespace
