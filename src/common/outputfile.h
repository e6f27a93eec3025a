#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

// Every file the program writes goes through this class: text, and the
// .npy arrays of the plane.
//
// A result file is opened safely: a symbolic link is never followed
// (O_NOFOLLOW), and anything but a regular file (a directory, a FIFO, a
// device, a socket) is refused before it is opened, so that it is left as
// it is; a missing file is created with the usual permissions (0666 less
// the umask). A file that cannot be opened throws RunError with one line
// naming the file and the reason.
//
// What is written to stream() is held in memory until commit(), which
// writes it to the file in one piece after what was committed before. The
// first write that fails (a full disk, a file-size limit, an I/O error)
// cuts the file back to its size before that commit, so that it ends with a
// complete commit, never inside a line, and throws RunError with one line
// naming the file and the reason. close() commits, then checks that the
// file still has its name in its folder (a file or folder removed or moved
// during the run has lost what was written to it) and closes it. A file
// destroyed without close() is closed as by close() (a failure is reported
// on standard error and counted, see failureCount()), except while an
// exception unwinds: then what was not committed is dropped.
//
// A file may begin with a head of fixed length that states how much follows
// (the header of a .npy file, see setHead): it is rewritten in place after
// the bytes of every commit are in, and before undoCommit takes them out, so
// that the file on disk always begins with the head of the complete commits
// it holds (never the head of more).
//
// A file of mode Discard opens nothing and drops what each commit holds: the
// files of a run whose caller keeps the results in memory.
class OutputFile {
 public:
  enum class Mode { Truncate, Append, Discard };

  explicit OutputFile(const std::string& name, Mode mode = Mode::Truncate);
  ~OutputFile();

  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The stream to write to, with its default formatting untouched.
  std::ostream& stream() { return out; }

  const std::string& name() const { return fileName; }

  // head(bodyBytes): the head of a file of bodyBytes bytes after the head,
  // always of the same length. Called on a file that holds nothing yet: the
  // head of an empty body goes into the pending bytes, before all others.
  void setHead(std::function<std::string(std::uint64_t bodyBytes)> head);

  void commit();
  // Cuts the file back to its size before the last commit: for a group of
  // files that must hold the same steps when one of them fails.
  void undoCommit();
  void close();

  // Before a run writes anything: opens every path as a result file, as the
  // constructor does, creating the missing ones. When one of them cannot be
  // opened it removes the files it created and throws RunError naming that
  // path (nothing was written); otherwise it truncates all of them together,
  // so that the folder never holds the files of two runs. Then it removes
  // the regular files among `others` (the names an earlier run may have
  // written that this run does not: the files of the other format); a link
  // or anything else of such a name is left alone.
  static void startRun(const std::vector<std::string>& paths,
                       const std::vector<std::string>& others = {});

  // Number of output files of this process whose failure was reported by a
  // destructor rather than thrown.
  static int failureCount();
  static void resetFailureCount();

 private:
  // The pending lines, in memory until the next commit.
  class Buffer : public std::streambuf {
   public:
    Buffer();
    const char* data() const { return pbase(); }
    std::size_t size() const { return static_cast<std::size_t>(pptr() - pbase()); }
    void clear() { setp(storage.data(), storage.data() + storage.size()); }

   protected:
    int_type overflow(int_type c) override;

   private:
    std::vector<char> storage;
  };

  [[noreturn]] void fail(const char* what, int errorNumber);
  // Writes the head of the committed bytes up to `size` at the start.
  bool writeHead(off_t size);
  void closeDescriptor();

  std::string fileName;
  Buffer buffer;
  std::ostream out;
  int fd = -1;
  off_t committedSize = 0;
  off_t sizeBeforeCommit = 0;
  int uncaughtAtOpen = 0;
  bool failed = false;
  std::function<std::string(std::uint64_t)> head;
  off_t headLength = 0;
};
