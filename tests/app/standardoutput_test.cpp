#include "app/standardoutput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "support/scratchdir.h"

namespace {

using fpmpctest::readFile;
using fpmpctest::ScratchDir;

// Writes three progress lines and a line without flush through a
// StandardOutput on fd; returns what finish reported on the error stream.
std::string writeLines(int fd, bool& succeeded) {
  std::ostringstream stream;
  std::ostringstream errors;
  StandardOutput output(stream, fd);
  for (int j = 1; j <= 3; ++j) {
    stream << "Step " << j << " - Time: " << 0.25 * j << std::endl;
  }
  stream << "last\n";
  succeeded = output.finish(errors);
  return errors.str();
}

TEST(StandardOutput, WritesEveryLineToTheDescriptor) {
  ScratchDir scratch;
  const int fd = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  bool succeeded = false;
  EXPECT_EQ(writeLines(fd, succeeded), "");
  EXPECT_TRUE(succeeded);
  ::close(fd);
  EXPECT_EQ(readFile("out.txt"),
            "Step 1 - Time: 0.25\nStep 2 - Time: 0.5\nStep 3 - Time: 0.75\nlast\n");
}

TEST(StandardOutput, GivesTheStreamItsBufferBack) {
  std::ostringstream text;
  std::ostream& stream = text;
  std::streambuf* own = stream.rdbuf();
  const int fd = ::open("/dev/null", O_WRONLY);
  {
    StandardOutput output(stream, fd);
    EXPECT_NE(stream.rdbuf(), own);
  }
  EXPECT_EQ(stream.rdbuf(), own);
  ::close(fd);
}

// A full device, a pipe whose reader is gone, a descriptor that is closed:
// one line naming the reason, and the process goes on.
TEST(StandardOutput, FailedWritesGiveOneLineWithTheReason) {
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  bool succeeded = true;
  EXPECT_EQ(writeLines(full, succeeded),
            "fpmpc: error writing standard output: No space left on device\n");
  EXPECT_FALSE(succeeded);
  ::close(full);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  succeeded = true;
  EXPECT_EQ(writeLines(ends[1], succeeded), "fpmpc: error writing standard output: Broken pipe\n");
  EXPECT_FALSE(succeeded);
  ::close(ends[1]);

  // A closed descriptor is taken by /dev/null, so that no file opened later
  // receives the lines.
  const int closed = ::dup(STDERR_FILENO);
  ASSERT_GE(closed, 0);
  ::close(closed);
  succeeded = true;
  EXPECT_EQ(writeLines(closed, succeeded),
            "fpmpc: error writing standard output: Bad file descriptor\n");
  EXPECT_FALSE(succeeded);
  EXPECT_NE(::fcntl(closed, F_GETFD), -1);
  ::close(closed);
}

}  // namespace
