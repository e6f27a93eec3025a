#include "app/program.h"
#include "common/fpmpcconfig.h"

int main() {
  FPMPCConfig config(1, 1);
  return Program::run(config);
}
