#include <memory>

#include "driver/fpmpcconfig.h"
#include "driver/outputfile.h"

int main() {
  const auto config = std::make_unique<FPMPCConfig>(1, 1);
  config->writeConfig();
  config->writeCoords();
  return OutputFile::failureCount() == 0 ? 0 : 1;
}
