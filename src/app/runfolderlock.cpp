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

bool withoutLocks(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP; }

}  // namespace

RunFolderLock::RunFolderLock(const std::filesystem::path& folder)
    : lockPath((folder / fileName).string()),
      // Held open, so that the lock file is found in the folder even after
      // the folder was renamed.
      folderFd(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
  if (folderFd.get() < 0) {
    cannotLock(lockPath, std::strerror(errno));
  }
  // A holder removes the file before it lets the lock go; a lock taken on a
  // file that is no longer the one of that name is let go and taken anew.
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct stat entry {};
    if (::fstatat(folderFd.get(), fileName, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(entry.st_mode)) {
      cannotLock(lockPath, "not a regular file");
    }
    lockFd.reset(::openat(folderFd.get(), fileName,
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
    if (lockFd.get() < 0) {
      cannotLock(lockPath, errno == ELOOP ? "not a regular file" : std::strerror(errno));
    }
    if (::fstat(lockFd.get(), &entry) != 0 || !S_ISREG(entry.st_mode)) {
      cannotLock(lockPath, "not a regular file");
    }
    // A file system without locks lets runs go on unlocked, as they always
    // did there.
    if (::flock(lockFd.get(), LOCK_EX | LOCK_NB) != 0 && !withoutLocks(errno)) {
      if (errno != EWOULDBLOCK) {
        throw RunError("fpmpc: cannot lock the output folder " + shownFolder(folder) + ": " +
                       std::strerror(errno) + " (nothing was written)");
      }
      throw RunError("fpmpc: the output folder " + shownFolder(folder) +
                     " is in use by another run (" + holderOf(lockFd.get()) +
                     "); nothing was written");
    }
    if (stillNamed()) {
      // The id is a courtesy to the next run: a full disk does not stop this
      // one.
      const std::string id = std::to_string(::getpid()) + "\n";
      if (::ftruncate(lockFd.get(), 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(lockFd.get(), id.data(), id.size(), 0);
      }
      return;
    }
  }
  cannotLock(lockPath, "it keeps being replaced");
}

RunFolderLock::~RunFolderLock() { removeFile(); }

void RunFolderLock::removeFile() const {
  if (stillNamed()) {
    ::unlinkat(folderFd.get(), fileName, 0);
  }
}

bool RunFolderLock::stillNamed() const {
  struct stat opened {};
  struct stat entry {};
  return ::fstat(lockFd.get(), &opened) == 0 &&
         ::fstatat(folderFd.get(), fileName, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
         opened.st_dev == entry.st_dev && opened.st_ino == entry.st_ino;
}
