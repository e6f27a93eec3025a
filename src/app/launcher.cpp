#include "app/launcher.h"

#include <iostream>
#include <string>
#include <variant>

#include "app/commandline.h"
#include "app/program.h"
#include "app/runsetup.h"

int Launcher::run(int argc, const char* const* argv) {
  auto parsed = CommandLine::parse(argc, argv, std::cout, std::cerr);
  if (const int* status = std::get_if<int>(&parsed)) {
    return *status;
  }
  const CommandLine::Request& request = std::get<CommandLine::Request>(parsed);
  RunSetup::Result setup = RunSetup::build(request);
  if (!setup.problems.empty()) {
    for (const std::string& problem : setup.problems) {
      std::cerr << problem << std::endl;
    }
    return CommandLine::badInput;
  }
  if (request.printConfig) {
    setup.config.printConfig(std::cout);
    return CommandLine::success;
  }
  return Program::run(setup.config);
}
