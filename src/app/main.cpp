#include "common/fpmpcconfig.h"
#include "app/program.h"

int main() {
  FPMPCConfig config(1, 1);
  return Program::run(config);
}
