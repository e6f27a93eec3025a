/*
 * Writes result files so that each ends at a commit boundary. Streamed text collects in a growing
 * memory buffer; commit() writes it at explicit offsets after committedSize, updates the head, and
 * only then advances the sizes. Failures cut the file back, close the descriptor and throw, while
 * a negative fd marks a file that is discarded or closed. startRun() uses the same opening routine
 * to check a whole set of files before it empties them. Commits and the start of a run hold the
 * RunProgress lock.
 */
#include "common/outputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>

#include "common/messagetext.h"
#include "common/runerror.h"
#include "common/runprogress.h"

namespace {

int outputFailures = 0;

// What an existing entry that is not a regular file is.
const char* notRegular(mode_t mode) {
  if (S_ISLNK(mode)) {
    return "not a regular file but a symbolic link (never followed)";
  }
  if (S_ISDIR(mode)) {
    return std::strerror(EISDIR);
  }
  if (S_ISFIFO(mode)) {
    return "not a regular file but a FIFO";
  }
  if (S_ISSOCK(mode)) {
    return "not a regular file but a socket";
  }
  return "not a regular file but a device";
}

// An open with O_NOFOLLOW reports a symbolic link as ELOOP, so that error gets the same words as a
// link found by lstat.
std::string reasonOf(int errorNumber) {
  if (errorNumber == ELOOP) {
    return notRegular(S_IFLNK);
  }
  return errorNumber != 0 ? std::strerror(errorNumber) : "unknown error";
}

// A result file opened for writing, without truncation, or why it cannot be.
struct Opened {
  int fd = -1;
  bool created = false;
  off_t size = 0;
  std::string problem;
};

// An entry that exists is looked at before it is opened, so that a FIFO or
// a device is not opened at all; the open itself follows no link and the
// descriptor is checked again, in case the entry was replaced in between.
Opened openResultFile(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting if a FIFO took the place of the file after the look,
  // and O_NOCTTY keeps a terminal from becoming the controlling one.
  const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  Opened opened;
  // Another attempt is made only when the entry vanished or appeared between lstat and open; other
  // errors return at once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat entry {};
    errno = 0;
    const bool exists = ::lstat(path.c_str(), &entry) == 0;
    if (!exists && errno != ENOENT) {
      opened.problem = reasonOf(errno);
      return opened;
    }
    if (exists && !S_ISREG(entry.st_mode)) {
      opened.problem = notRegular(entry.st_mode);
      return opened;
    }
    errno = 0;
    // With O_EXCL the creating open succeeds only if this call made the file. The created flag is
    // therefore reliable, and startRun can remove such files again.
    opened.fd =
        exists ? ::open(path.c_str(), flags) : ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (opened.fd < 0 && (exists ? errno == ENOENT : errno == EEXIST)) {
      continue;  // removed or created since the look
    }
    if (opened.fd < 0) {
      opened.problem = reasonOf(errno);
      return opened;
    }
    opened.created = !exists;
    struct stat file {};
    const bool looked = ::fstat(opened.fd, &file) == 0;
    if (!looked || !S_ISREG(file.st_mode)) {
      // The reason is taken before close, which may change errno.
      opened.problem = looked ? notRegular(file.st_mode) : reasonOf(errno);
      ::close(opened.fd);
      opened.fd = -1;
      return opened;
    }
    opened.size = file.st_size;
    return opened;
  }
  opened.problem = "the entry changes while it is opened";
  return opened;
}

}  // namespace

OutputFile::Buffer::Buffer() : storage(8192) { clear(); }

// Doubles the storage when the put area is full. At 8192 bytes it grows to 16384, and the new
// character goes to index 8192.
OutputFile::Buffer::int_type OutputFile::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  // Taken before the resize, which may move the storage and leave the old pointers dangling.
  const std::size_t used = size();
  storage.resize(2 * storage.size());
  setp(storage.data(), storage.data() + storage.size());
  // setp puts the write position back to the start, so it is moved past the bytes already held.
  pbump(static_cast<int>(used));
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

// The count of exceptions in flight is remembered, so that a file opened during an unwinding is
// still closed normally; only a further exception makes the destructor drop pending text.
OutputFile::OutputFile(const std::string& name, Mode mode)
    : fileName(name), out(&buffer), uncaughtAtOpen(std::uncaught_exceptions()) {
  if (mode == Mode::Discard) {
    return;
  }
  const Opened opened = openResultFile(name);
  if (opened.fd < 0) {
    throw RunError("fpmpc: cannot open " + quotedForMessage(fileName, quotedPathLength) + ": " +
                   opened.problem);
  }
  fd = opened.fd;
  // Writes use explicit offsets, so appending means starting at the present size.
  committedSize = mode == Mode::Append ? opened.size : 0;
  if (mode == Mode::Truncate && ::ftruncate(fd, 0) != 0) {
    // The destructor does not run when a constructor throws; fail() closes the descriptor itself.
    fail("cannot truncate", errno);
  }
  sizeBeforeCommit = committedSize;
}

OutputFile::~OutputFile() {
  if (fd < 0) {
    return;
  }
  if (failed || std::uncaught_exceptions() > uncaughtAtOpen) {
    closeDescriptor();
    return;
  }
  try {
    close();
  } catch (const RunError& e) {
    ++outputFailures;
    std::cerr << e.what() << std::endl;
  }
}

void OutputFile::closeDescriptor() {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// The caller passes errno by value, so closing the descriptor cannot change the reason reported.
// The failed flag keeps the destructor from committing again or reporting the same failure twice.
void OutputFile::fail(const char* what, int errorNumber) {
  failed = true;
  closeDescriptor();
  throw RunError("fpmpc: " + std::string(what) + " " +
                 quotedForMessage(fileName, quotedPathLength) + ": " + reasonOf(errorNumber));
}

// Must come before any other write to the stream. The head of an empty body gives the fixed length
// and reserves its place; the first commit then overwrites it with the true byte count.
void OutputFile::setHead(std::function<std::string(std::uint64_t bodyBytes)> makeHead) {
  head = std::move(makeHead);
  const std::string empty = head(0);
  headLength = static_cast<off_t>(empty.size());
  out.write(empty.data(), static_cast<std::streamsize>(empty.size()));
}

bool OutputFile::writeHead(off_t size) {
  // A file cut back to before its first commit has no room for a head, and that counts as success.
  if (!head || size < headLength) {
    return true;
  }
  const std::string text = head(static_cast<std::uint64_t>(size - headLength));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written =
        ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      // A write of zero bytes sets no errno, so EIO stands in for it.
      errno = written < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

void OutputFile::commit() {
  if (fd < 0) {
    // A discarded file still empties its buffer, or the memory would grow through the whole run.
    buffer.clear();
    return;
  }
  const auto held = RunProgress::hold();
  // The stream turns an exception from growing the buffer into its bad state. The pending text is
  // then incomplete and must not be written.
  if (out.bad()) {
    ::ftruncate(fd, committedSize);
    fail("error writing", ENOMEM);
  }
  const char* next = buffer.data();
  std::size_t left = buffer.size();
  off_t at = committedSize;
  // pwrite may take only part of the bytes, so the loop goes on from where it stopped.
  while (left > 0) {
    const ssize_t written = ::pwrite(fd, next, left, at);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      // Saved first, because ftruncate may overwrite errno.
      const int error = written < 0 ? errno : EIO;
      // The part of the commit that did go in is taken out again.
      ::ftruncate(fd, committedSize);
      fail("error writing", error);
    }
    next += written;
    left -= static_cast<std::size_t>(written);
    at += written;
  }
  // The head of the new bytes only once they are all in.
  if (at != committedSize && !writeHead(at)) {
    const int error = errno;
    ::ftruncate(fd, committedSize);
    // The failed attempt may have replaced part of the old head, so it is written again for the
    // bytes that remain.
    writeHead(committedSize);
    fail("error writing", error);
  }
  // Reached only when body and head are in. With a head of 128 bytes and commits of 800 and 400
  // body bytes, the sizes go from 0 and 928 to 928 and 1328. A commit of nothing makes both equal,
  // which leaves undoCommit nothing to undo.
  sizeBeforeCommit = committedSize;
  committedSize = at;
  buffer.clear();
}

// Goes back one commit only: after a successful cut both sizes are equal, and a second call
// returns at once.
void OutputFile::undoCommit() {
  if (fd < 0 || committedSize == sizeBeforeCommit) {
    return;
  }
  // The head of the bytes that stay first: the file never states more than
  // it holds.
  writeHead(sizeBeforeCommit);
  if (::ftruncate(fd, sizeBeforeCommit) == 0) {
    committedSize = sizeBeforeCommit;
  }
}

void OutputFile::close() {
  if (fd < 0) {
    return;
  }
  commit();
  struct stat file {};
  struct stat entry {};
  if (::fstat(fd, &file) != 0) {
    fail("error writing", errno);
  }
  // No links left means that the file has no name in any folder and disappears when the descriptor
  // is closed.
  if (file.st_nlink == 0) {
    failed = true;
    closeDescriptor();
    throw RunError("fpmpc: " + quotedForMessage(fileName, quotedPathLength) +
                   " was removed during the run (with its folder?); what the run wrote to it "
                   "is lost");
  }
  // Device and inode together identify a file, so a different file under the same name is noticed.
  if (::lstat(fileName.c_str(), &entry) != 0 || entry.st_dev != file.st_dev ||
      entry.st_ino != file.st_ino) {
    failed = true;
    closeDescriptor();
    throw RunError("fpmpc: " + quotedForMessage(fileName, quotedPathLength) +
                   " no longer names the file the run wrote: its folder was moved or renamed, "
                   "or the file replaced, during the run");
  }
  const int descriptor = fd;
  // Cleared before the close, so that a failing close is not repeated by fail() or the destructor.
  fd = -1;
  if (::close(descriptor) != 0 && errno != EINTR) {
    fail("error writing", errno);
  }
}

// Works in two passes, opening everything before truncating anything, so that a path that cannot
// be opened leaves the contents of the others untouched. The lock makes the whole change one step
// for a stop from outside.
void OutputFile::startRun(const std::vector<std::string>& paths,
                          const std::vector<std::string>& others) {
  const auto held = RunProgress::hold();
  std::vector<Opened> files;
  files.reserve(paths.size());
  // files[i] belongs to paths[i], since entries are added in path order and only after a
  // successful open.
  const auto release = [&](bool removeCreated) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      ::close(files[i].fd);
      if (removeCreated && files[i].created) {
        ::unlink(paths[i].c_str());
      }
    }
  };
  for (const std::string& path : paths) {
    Opened opened = openResultFile(path);
    if (opened.fd < 0) {
      release(true);
      throw RunError("fpmpc: cannot write " + quotedForMessage(path, quotedPathLength) + ": " +
                     opened.problem + " (checked before the run; nothing was written)");
    }
    files.push_back(std::move(opened));
  }
  // Every file is truncated, even after one that fails, so that none keeps
  // lines of the run before.
  std::optional<std::string> problem;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The truncation stands before the test of problem, so it runs for every file while only the
    // first failure is kept.
    if (::ftruncate(files[i].fd, 0) != 0 && !problem) {
      problem = "fpmpc: cannot truncate " + quotedForMessage(paths[i], quotedPathLength) + ": " +
                reasonOf(errno);
    }
  }
  release(false);
  if (problem) {
    throw RunError(*problem);
  }
  // Old files are removed only once all truncations have succeeded.
  for (const std::string& path : others) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) == 0 && S_ISREG(entry.st_mode)) {
      ::unlink(path.c_str());
    }
  }
}

int OutputFile::failureCount() { return outputFailures; }

void OutputFile::resetFailureCount() { outputFailures = 0; }
