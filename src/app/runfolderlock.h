#pragma once

#include <filesystem>
#include <string>

#include "common/filedescriptor.h"

// One run per output folder. A run holds an exclusive lock (flock) on the
// file ".fpmpc.lock" in its output folder from before its first write until
// after its last, with its process id in the file; a second run into the
// same folder, by whatever path it names the folder, finds the lock taken
// and stops before it writes anything. The file is removed when the lock is
// released. One left behind by a run that was killed holds no lock (a lock
// ends with its process) and is taken over by the next run. On a file system
// that has no locks (flock fails with ENOLCK or EOPNOTSUPP) the run goes on
// without one.
class RunFolderLock {
 public:
  static constexpr const char* fileName = ".fpmpc.lock";

  // Takes the lock of `folder` (empty: the working directory). Throws
  // RunError with one line when another run holds it (naming the folder and
  // that run's process id) or when the lock file cannot be opened (a folder
  // that cannot be written, or an entry of that name that is not a regular
  // file).
  explicit RunFolderLock(const std::filesystem::path& folder);
  // Removes the file, if it is still this lock's, and releases the lock.
  ~RunFolderLock();

  RunFolderLock(const RunFolderLock&) = delete;
  RunFolderLock& operator=(const RunFolderLock&) = delete;

  // Removes the file, if it is still this lock's (also after the folder was
  // renamed), and leaves the lock to the process's end: for an end that
  // skips the destructor.
  void removeFile() const;

 private:
  bool stillNamed() const;

  std::string lockPath;
  FileDescriptor folderFd;
  FileDescriptor lockFd;
};
