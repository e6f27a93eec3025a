#include "app/runfolderlock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/runerror.h"
#include "support/scratchdir.h"

namespace {

namespace fs = std::filesystem;
using fpmpctest::readFile;
using fpmpctest::ScratchDir;
using fpmpctest::writeFile;

// The message of the RunError that taking the lock of `folder` throws, or
// "" when it is taken.
std::string refusal(const fs::path& folder) {
  try {
    const RunFolderLock lock(folder);
  } catch (const RunError& e) {
    return e.what();
  }
  return "";
}

// A lock is one per folder, whatever path names the folder: a second one is
// refused with the holder's process id while the first is held, and taken
// once it is released, which removes the file.
TEST(RunFolderLockTest, OneHolderPerFolder) {
  ScratchDir scratch;
  fs::create_directory("out");
  fs::create_directory_symlink("out", "alias");
  std::optional<RunFolderLock> first(std::in_place, "out");
  EXPECT_EQ(readFile("out/.fpmpc.lock"), std::to_string(getpid()) + "\n");
  const std::string busy =
      "is in use by another run (process " + std::to_string(getpid()) + "); nothing was written";
  EXPECT_EQ(refusal("out"), "fpmpc: the output folder \"out\" " + busy);
  EXPECT_EQ(refusal("alias"), "fpmpc: the output folder \"alias\" " + busy);
  first.reset();
  EXPECT_FALSE(fs::exists("out/.fpmpc.lock"));
  EXPECT_EQ(refusal("alias"), "");
}

// The file a killed run left holds no lock: the next run takes it over.
// A lock whose folder was renamed still removes its file.
TEST(RunFolderLockTest, StaleFileIsTakenOverAndRenamedFolderCleaned) {
  ScratchDir scratch;
  fs::create_directory("out");
  writeFile("out/.fpmpc.lock", "999999\n");
  {
    const RunFolderLock lock("out");
    EXPECT_EQ(readFile("out/.fpmpc.lock"), std::to_string(getpid()) + "\n");
    fs::rename("out", "moved");
  }
  EXPECT_TRUE(fs::is_empty("moved"));
}

}  // namespace
