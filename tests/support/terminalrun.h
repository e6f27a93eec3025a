#pragma once

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/binaryrun.h"
#include "support/scratchdir.h"

namespace fpmpctest {

// The program on a pseudo-terminal, as a user at a terminal starts it: its
// standard error, and its standard output when `outputOnTerminal`, write to
// the terminal (200 columns, the bytes passed as written: no carriage
// return added before a line feed); otherwise standard output goes into a
// file beside the working folder. The terminal is read until the program
// has closed it, however long the run takes.
class TerminalRun {
 public:
  TerminalRun(const std::vector<std::string>& arguments, const std::filesystem::path& workingDir,
              bool outputOnTerminal)
      : outFile((workingDir.parent_path() / (".fpmpc-terminal-stdout-" + std::to_string(getpid())))
                    .string()) {
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = 200;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
      throw std::runtime_error("cannot open a pseudo-terminal");
    }
    struct termios modes {};
    tcgetattr(slave, &modes);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(slave, TCSANOW, &modes);
    child = startProgram(arguments, [&] {
      setsid();
      const int out =
          outputOnTerminal ? slave : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || chdir(workingDir.c_str()) != 0) {
        return false;
      }
      dup2(out, STDOUT_FILENO);
      dup2(slave, STDERR_FILENO);
      close(master);
      return true;
    });
    close(slave);
  }
  ~TerminalRun() {
    if (child > 0 && !ended) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    close(master);
    std::filesystem::remove(outFile);
  }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  // Reads the terminal until it shows `text`; false when the program closed
  // the terminal without it.
  bool waitFor(const std::string& text) {
    while (terminal.find(text) == std::string::npos) {
      if (!readMore()) {
        return false;
      }
    }
    return true;
  }

  void signal(int number) const { kill(child, number); }

  struct Result {
    // The exit status, or 128 plus the number of the signal that ended it.
    int status = -1;
    std::string terminal;
    // Standard output when it went into a file.
    std::string out;
  };

  // Reads the terminal to its end and waits for the program.
  Result finish() {
    while (readMore()) {
    }
    int raw = 0;
    waitpid(child, &raw, 0);
    ended = true;
    Result result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    result.terminal = terminal;
    result.out = readFile(outFile);
    return result;
  }

 private:
  // False at the end: every descriptor of the terminal's other side closed
  // (Linux then reports EIO).
  bool readMore() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        terminal.append(buffer, static_cast<std::size_t>(n));
        return true;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      return false;
    }
  }

  std::string outFile;
  int master = -1;
  pid_t child = -1;
  bool ended = false;
  std::string terminal;
};

}  // namespace fpmpctest
