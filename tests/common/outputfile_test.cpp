#include "common/outputfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/runerror.h"
#include "support/scratchdir.h"

namespace {

using fpmpctest::readFile;
using fpmpctest::readLines;
using fpmpctest::ScratchDir;

class OutputFileTest : public testing::Test {
 protected:
  void SetUp() override { OutputFile::resetFailureCount(); }
  void TearDown() override { OutputFile::resetFailureCount(); }
  ScratchDir dir;
};

TEST_F(OutputFileTest, TruncatesAndAppends) {
  {
    OutputFile f("a.txt");
    f.stream() << "first" << std::endl;
  }
  {
    OutputFile f("a.txt", OutputFile::Mode::Append);
    f.stream() << 1.5 << std::endl;
  }
  EXPECT_EQ(readFile("a.txt"), "first\n1.5\n");
  {
    OutputFile f("a.txt");
    f.stream() << "new" << std::endl;
  }
  EXPECT_EQ(readFile("a.txt"), "new\n");
  EXPECT_EQ(OutputFile::failureCount(), 0);
}

TEST_F(OutputFileTest, UnopenableFileIsReportedOnceAndCounted) {
  { std::ofstream("plain") << "x"; }
  testing::internal::CaptureStderr();
  {
    OutputFile f("plain/result.txt");
    EXPECT_FALSE(f.isOpen());
    f.stream() << "skipped" << std::endl;
    f.stream() << "skipped too" << std::endl;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(OutputFile::failureCount(), 1);
  EXPECT_NE(err.find("\"plain/result.txt\""), std::string::npos) << err;
  EXPECT_NE(err.find("Not a directory"), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
  EXPECT_EQ(readFile("plain"), "x");
}

TEST_F(OutputFileTest, FullDeviceIsReportedAsWriteError) {
  if (!std::filesystem::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  testing::internal::CaptureStderr();
  {
    OutputFile f("/dev/full");
    f.stream() << std::string(1 << 16, 'x') << std::endl;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(OutputFile::failureCount(), 1);
  EXPECT_NE(err.find("\"/dev/full\""), std::string::npos) << err;
}

// A working directory that has vanished cannot take the files of a run: the
// program stops before computing anything, naming the first file.
TEST(ProgramOutputFailureTest, RemovedWorkingDirectoryStopsBeforeTheRun) {
  ScratchDir logs;
  const std::filesystem::path gone = logs.path() / "gone";
  std::filesystem::create_directory(gone);
  const std::string command = "cd '" + gone.string() + "' && rmdir '" + gone.string() +
                              "' && exec '" FPMPC_BINARY "' >'" + (logs.path() / "out").string() +
                              "' 2>'" + (logs.path() / "err").string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(readFile(logs.path() / "err"),
            "fpmpc: cannot write \"config-detailed.txt\": No such file or directory (checked "
            "before the run; nothing was written)\n");
  EXPECT_EQ(readFile(logs.path() / "out"), "");
}

// The check before a run: existing files are not truncated, missing ones
// are not left behind, and the first path that cannot be written is named.
TEST_F(OutputFileTest, WritableCheckLeavesTheFolderAsItWas) {
  { std::ofstream("kept.txt") << "earlier run\n"; }
  OutputFile::requireWritable({"kept.txt", "new.txt", "also-new.txt"});
  EXPECT_EQ(readFile("kept.txt"), "earlier run\n");
  EXPECT_FALSE(std::filesystem::exists("new.txt"));
  EXPECT_FALSE(std::filesystem::exists("also-new.txt"));
}

TEST_F(OutputFileTest, WritableCheckNamesTheFirstPathThatCannotBeWritten) {
  { std::ofstream("plain") << "x"; }
  std::filesystem::create_directory("trajectory.txt");
  ASSERT_EQ(mkfifo("fifo.txt", 0600), 0);
  struct Case {
    const char* path;
    const char* reason;
  };
  // A FIFO without a reader is refused at once rather than waited for.
  for (const Case& c :
       {Case{"plain/result.txt", "Not a directory"},
        Case{"missing/result.txt", "No such file or directory"},
        Case{"trajectory.txt", "Is a directory"}, Case{"fifo.txt", "No such device or address"}}) {
    try {
      OutputFile::requireWritable({"first.txt", c.path, "last.txt"});
      ADD_FAILURE() << c.path << " passed";
    } catch (const RunError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("fpmpc: cannot write \"") + c.path +
                                           "\": " + c.reason +
                                           " (checked before the run; nothing was written)");
    }
    EXPECT_FALSE(std::filesystem::exists("first.txt"));
    EXPECT_FALSE(std::filesystem::exists("last.txt"));
  }
  EXPECT_EQ(readFile("plain"), "x");
}

}  // namespace
