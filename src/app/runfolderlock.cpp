#include "app/runfolderlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/messagetext.h"
#include "common/runerror.h"

namespace {

// The folder as a message names it: as given, or the working directory.
std::string shownFolder(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::path shown =
      folder.empty() ? std::filesystem::current_path(error) : folder;
  return quotedForMessage(error ? std::string(".") : shown.string(), quotedPathLength);
}

[[noreturn]] void cannotLock(const std::string& path, const std::string& reason) {
  throw RunError("fpmpc: cannot lock the output folder: cannot open " +
                 quotedForMessage(path, quotedPathLength) + ": " + reason +
                 " (nothing was written)");
}

// The process id the holder wrote into the lock file; it writes it right
// after taking the lock, so an empty file is read again for a while.
std::string holderOf(int fd) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<char, 32> text{};
    const ssize_t n = ::pread(fd, text.data(), text.size() - 1, 0);
    std::string digits;
    for (ssize_t i = 0; i < n && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
      digits += text[i];
    }
    if (!digits.empty()) {
      return "process " + digits;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "its process id is not known";
}

}  // namespace

RunFolderLock::RunFolderLock(const std::filesystem::path& folder)
    : lockPath((folder / fileName).string()) {
  // The folder is held open, so that the lock file is found in it even after
  // the folder was renamed.
  folderFd = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) {
    cannotLock(lockPath, std::strerror(errno));
  }
  // A holder removes the file before it lets the lock go; a lock taken on a
  // file that is no longer the one of that name is let go and taken anew.
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct stat entry {};
    if (::fstatat(folderFd, fileName, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(entry.st_mode)) {
      fail("not a regular file");
    }
    fd = ::openat(folderFd, fileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
      fail(errno == ELOOP ? "not a regular file" : std::strerror(errno));
    }
    if (::fstat(fd, &entry) != 0 || !S_ISREG(entry.st_mode)) {
      ::close(fd);
      fail("not a regular file");
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      const std::string holder = error == EWOULDBLOCK ? holderOf(fd) : std::string();
      ::close(fd);
      ::close(folderFd);
      if (error != EWOULDBLOCK) {
        throw RunError("fpmpc: cannot lock the output folder " + shownFolder(folder) + ": " +
                       std::strerror(error) + " (nothing was written)");
      }
      throw RunError("fpmpc: the output folder " + shownFolder(folder) +
                     " is in use by another run (" + holder + "); nothing was written");
    }
    if (stillNamed()) {
      // The id is a courtesy to the next run: a full disk does not stop this
      // one.
      const std::string id = std::to_string(::getpid()) + "\n";
      if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, id.data(), id.size(), 0);
      }
      return;
    }
    ::close(fd);
  }
  fail("it keeps being replaced");
}

RunFolderLock::~RunFolderLock() {
  removeFile();
  ::close(fd);
  ::close(folderFd);
}

void RunFolderLock::fail(const char* reason) {
  ::close(folderFd);
  cannotLock(lockPath, reason);
}

void RunFolderLock::removeFile() const {
  if (stillNamed()) {
    ::unlinkat(folderFd, fileName, 0);
  }
}

bool RunFolderLock::stillNamed() const {
  struct stat file {};
  struct stat entry {};
  return ::fstat(fd, &file) == 0 &&
         ::fstatat(folderFd, fileName, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
         file.st_dev == entry.st_dev && file.st_ino == entry.st_ino;
}
