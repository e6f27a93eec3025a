#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "app/launcher.h"
#include "app/standardoutput.h"

int main(int argc, char** argv) {
  // Before any file is opened, so that none of them takes the number of a
  // closed standard descriptor.
  StandardOutput::occupyIfClosed(STDIN_FILENO, O_RDONLY);
  StandardOutput::occupyIfClosed(STDERR_FILENO, O_WRONLY);
  // A file that reaches the file-size limit fails its write (EFBIG), which
  // stops the run with a message, instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  StandardOutput output(std::cout, STDOUT_FILENO);
  const int status = Launcher::run(argc, argv);
  // Lost output makes a completed run a failed one; a refusal keeps its
  // status.
  const bool outputWritten = output.finish(std::cerr);
  return status == 0 && !outputWritten ? 1 : status;
}
