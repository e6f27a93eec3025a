#pragma once

#include <unistd.h>

// An open file descriptor, closed with the object (or when another takes its
// place); -1 holds none.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd; }
  void reset(int other = -1) {
    if (fd >= 0) {
      ::close(fd);
    }
    fd = other;
  }

 private:
  int fd;
};
