#include <fcntl.h>
#include <unistd.h>

#include <iostream>

#include "app/program.h"
#include "app/standardoutput.h"
#include "common/fpmpcconfig.h"

int main() {
  // Before any file is opened, so that none of them takes the number of a
  // closed standard descriptor.
  StandardOutput::occupyIfClosed(STDIN_FILENO, O_RDONLY);
  StandardOutput::occupyIfClosed(STDERR_FILENO, O_WRONLY);
  StandardOutput output(std::cout, STDOUT_FILENO);
  FPMPCConfig config(1, 1);
  const int status = Program::run(config);
  return output.finish(std::cerr) ? status : 1;
}
