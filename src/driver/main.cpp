/*
 * Builds the configuration and hands its run's result to the system.
 */
#include "driver/fpmpcconfig.h"
#include "driver/program.h"

int main() {
  FPMPCConfig config(1, 1);
  return Program::run(config);
}
