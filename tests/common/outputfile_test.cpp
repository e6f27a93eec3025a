#include "common/outputfile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/runerror.h"
#include "support/scratchdir.h"

namespace {

namespace fs = std::filesystem;
using fpmpctest::readFile;
using fpmpctest::ScratchDir;
using fpmpctest::writeFile;

class OutputFileTest : public testing::Test {
 protected:
  void SetUp() override { OutputFile::resetFailureCount(); }
  void TearDown() override { OutputFile::resetFailureCount(); }
  ScratchDir dir;
};

// The message of the RunError that `action` throws, or "" when it throws
// none.
template <class Action>
std::string thrown(Action action) {
  try {
    action();
  } catch (const RunError& e) {
    return e.what();
  }
  return "";
}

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

// A discarding file touches nothing: an existing file keeps its text, a
// missing one is not made, and a name that is a folder is no error.
TEST_F(OutputFileTest, DiscardModeWritesNothing) {
  writeFile("kept.txt", "as it was\n");
  fs::create_directory("folder");
  for (const char* name : {"kept.txt", "missing.txt", "folder"}) {
    OutputFile f(name, OutputFile::Mode::Discard);
    f.stream() << "dropped" << std::endl;
    f.commit();
    f.close();
  }
  EXPECT_EQ(readFile("kept.txt"), "as it was\n");
  EXPECT_FALSE(fs::exists("missing.txt"));
  EXPECT_EQ(OutputFile::failureCount(), 0);
}

// Lines reach the file at commit, not at their line feed; undoCommit takes
// the last commit out again, and what is pending when an exception unwinds
// is dropped.
TEST_F(OutputFileTest, LinesReachTheFileWhenCommitted) {
  OutputFile f("a.txt");
  f.stream() << "step 1" << std::endl;
  EXPECT_EQ(readFile("a.txt"), "");
  f.commit();
  EXPECT_EQ(readFile("a.txt"), "step 1\n");
  f.stream() << "step 2" << std::endl;
  f.commit();
  EXPECT_EQ(readFile("a.txt"), "step 1\nstep 2\n");
  f.undoCommit();
  EXPECT_EQ(readFile("a.txt"), "step 1\n");
  f.stream() << "step 2 again" << std::endl;
  f.close();
  EXPECT_EQ(readFile("a.txt"), "step 1\nstep 2 again\n");

  EXPECT_THROW(
      {
        OutputFile g("b.txt");
        g.stream() << "complete" << std::endl;
        g.commit();
        g.stream() << "torn";
        throw RunError("stop");
      },
      RunError);
  EXPECT_EQ(readFile("b.txt"), "complete\n");
}

// Nothing but a regular file is opened: a symbolic link is not followed and
// its target is left alone, a FIFO or a folder is not touched, and the
// message names the path and what it is.
TEST_F(OutputFileTest, OnlyRegularFilesAreOpened) {
  writeFile("victim", "someone else's file\n");
  fs::create_symlink("victim", "link.txt");
  fs::create_symlink("missing-target", "dangling.txt");
  fs::create_directory("folder.txt");
  ASSERT_EQ(mkfifo("fifo.txt", 0600), 0);
  writeFile("plain", "x");
  struct Case {
    const char* path;
    const char* reason;
  };
  for (const Case& c :
       {Case{"link.txt", "not a regular file but a symbolic link (never followed)"},
        Case{"dangling.txt", "not a regular file but a symbolic link (never followed)"},
        Case{"folder.txt", "Is a directory"}, Case{"fifo.txt", "not a regular file but a FIFO"},
        Case{"plain/result.txt", "Not a directory"},
        Case{"missing/result.txt", "No such file or directory"}}) {
    EXPECT_EQ(thrown([&] { OutputFile f(c.path); }),
              std::string("fpmpc: cannot open \"") + c.path + "\": " + c.reason);
  }
  EXPECT_EQ(readFile("victim"), "someone else's file\n");
  EXPECT_FALSE(fs::exists("missing-target"));
  EXPECT_TRUE(fs::is_fifo("fifo.txt"));
  EXPECT_TRUE(fs::is_empty("folder.txt"));
  EXPECT_EQ(readFile("plain"), "x");
}

// A write that fails (here beyond the file-size limit, as on a full disk)
// throws one line naming the file, and the file ends with its last complete
// commit: no part of the failed one stays in it.
TEST_F(OutputFileTest, FailedWriteLeavesTheLastCompleteCommit) {
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  const struct rlimit small = {100, before.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message;
  {
    OutputFile f("a.txt");
    f.stream() << std::string(59, 'a') << std::endl;
    f.commit();
    f.stream() << std::string(59, 'b') << std::endl;
    message = thrown([&] { f.commit(); });
  }
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(message, "fpmpc: error writing \"a.txt\": File too large");
  EXPECT_EQ(readFile("a.txt"), std::string(59, 'a') + "\n");
  EXPECT_EQ(OutputFile::failureCount(), 0);
}

// A head of five bytes, the body's size in four digits and a line feed:
// after every commit, after an undo and after a failed write the head
// states the bytes of the complete commits that follow it.
TEST_F(OutputFileTest, HeadStatesTheCompleteCommitsThatFollow) {
  const auto head = [](std::uint64_t bytes) {
    char text[8];
    std::snprintf(text, sizeof text, "%04llu\n", static_cast<unsigned long long>(bytes));
    return std::string(text);
  };
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  std::string message;
  {
    OutputFile f("a.npy");
    f.setHead(head);
    f.commit();
    EXPECT_EQ(readFile("a.npy"), "0000\n");
    f.stream() << "abc";
    f.commit();
    EXPECT_EQ(readFile("a.npy"), "0003\nabc");
    f.stream() << "defg";
    f.commit();
    EXPECT_EQ(readFile("a.npy"), "0007\nabcdefg");
    f.undoCommit();
    EXPECT_EQ(readFile("a.npy"), "0003\nabc");
    const struct rlimit small = {10, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    f.stream() << "hijklm";
    message = thrown([&] { f.commit(); });
  }
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(message, "fpmpc: error writing \"a.npy\": File too large");
  EXPECT_EQ(readFile("a.npy"), "0003\nabc");
}

// A file removed, or its folder renamed, while it is open has lost its
// lines: close() says so, and a destructor reports it once on standard
// error and counts it.
TEST_F(OutputFileTest, FileThatLostItsNameIsReported) {
  fs::create_directory("out");
  EXPECT_EQ(thrown([] {
              OutputFile f("out/removed.txt");
              fs::remove("out/removed.txt");
              f.close();
            }),
            "fpmpc: \"out/removed.txt\" was removed during the run (with its folder?); what the "
            "run wrote to it is lost");
  EXPECT_EQ(thrown([] {
              OutputFile f("out/moved.txt");
              fs::rename("out", "elsewhere");
              f.close();
            }),
            "fpmpc: \"out/moved.txt\" no longer names the file the run wrote: its folder was "
            "moved or renamed, or the file replaced, during the run");
  fs::create_directory("out");
  testing::internal::CaptureStderr();
  {
    OutputFile f("out/removed.txt");
    fs::remove("out/removed.txt");
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(OutputFile::failureCount(), 1);
  EXPECT_EQ(err.find("\"out/removed.txt\" was removed"), 7u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
}

// A working directory that has vanished cannot take the files of a run: the
// program stops before computing anything, naming the first file.
TEST(ProgramOutputFailureTest, RemovedWorkingDirectoryStopsBeforeTheRun) {
  ScratchDir logs;
  const fs::path gone = logs.path() / "gone";
  fs::create_directory(gone);
  const std::string command = "cd '" + gone.string() + "' && rmdir '" + gone.string() +
                              "' && exec '" FPMPC_BINARY "' >'" + (logs.path() / "out").string() +
                              "' 2>'" + (logs.path() / "err").string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(readFile(logs.path() / "err"),
            "fpmpc: cannot lock the output folder: cannot open \".fpmpc.lock\": No such file or "
            "directory (nothing was written)\n");
  EXPECT_EQ(readFile(logs.path() / "out"), "");
}

// The start of a run: when one path cannot be a result file, the files it
// created are gone again and the existing ones keep their lines; otherwise
// every file is there, and empty.
TEST_F(OutputFileTest, StartOfARunIsAllOrNothing) {
  writeFile("kept.txt", "earlier run\n");
  writeFile("plain", "x");
  fs::create_directory("trajectory.txt");
  ASSERT_EQ(mkfifo("fifo.txt", 0600), 0);
  fs::create_symlink("kept.txt", "link.txt");
  struct Case {
    const char* path;
    const char* reason;
  };
  for (const Case& c :
       {Case{"plain/result.txt", "Not a directory"},
        Case{"missing/result.txt", "No such file or directory"},
        Case{"trajectory.txt", "Is a directory"}, Case{"fifo.txt", "not a regular file but a FIFO"},
        Case{"link.txt", "not a regular file but a symbolic link (never followed)"}}) {
    EXPECT_EQ(thrown([&] {
                OutputFile::startRun({"first.txt", "kept.txt", c.path, "last.txt"});
              }),
              std::string("fpmpc: cannot write \"") + c.path + "\": " + c.reason +
                  " (checked before the run; nothing was written)");
    EXPECT_FALSE(fs::exists("first.txt")) << c.path;
    EXPECT_FALSE(fs::exists("last.txt")) << c.path;
    EXPECT_EQ(readFile("kept.txt"), "earlier run\n") << c.path;
  }
  EXPECT_TRUE(fs::is_fifo("fifo.txt"));
  EXPECT_TRUE(fs::is_symlink("link.txt"));

  // The files of the other format go; a link of such a name stays, and so
  // does its target.
  writeFile("first.npy", "an earlier run's\n");
  fs::create_symlink("kept.txt", "last.npy");
  OutputFile::startRun({"first.txt", "kept.txt", "last.txt"},
                       {"first.npy", "last.npy", "missing.npy"});
  for (const char* name : {"first.txt", "kept.txt", "last.txt"}) {
    EXPECT_TRUE(fs::is_regular_file(name)) << name;
    EXPECT_EQ(fs::file_size(name), 0u) << name;
  }
  EXPECT_FALSE(fs::exists("first.npy"));
  EXPECT_TRUE(fs::is_symlink("last.npy"));
}

}  // namespace
