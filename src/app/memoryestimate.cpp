#include "app/memoryestimate.h"

#include <unistd.h>

#include <cmath>

#include "common/fpmpcconfig.h"

double MemoryEstimate::bytes(const FPMPCConfig& config) {
  const double n = config.getStateDim();
  const double m = config.getControlDim();
  const double N = config.getHorizon();
  const double S = std::ceil(config.getMpcStepsize() / config.getDt());
  const double H = N * m;
  const double steps = config.getMpcSteps();

  const double perOptimizer = (S * N + 1) * n + 5 * (N + 1) * n + 8 * n + 8 * H;
  const double optimizers = config.getPreOptimize() ? 2 : 1;
  const double bfgs = config.getOptMethod() == 2 ? H * H + 14 * H : 0;
  const double modelAndIntegrator = 32 * n + 2 * m;
  const double loop = 2 * steps + 4 * n + (config.getUInitFromFile() ? m * steps : 0);
  const int particleMode = config.getParticleMode();
  const double particles = particleMode == 0
                               ? 0
                               : 1.125 * config.getParticles() + 6 * n + 1 +
                                     (particleMode == 1 ? (steps + 1) * n + steps * m : 2 * n);
  return 8 * (optimizers * perOptimizer + bfgs + modelAndIntegrator + loop + particles);
}

double MemoryEstimate::physicalBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<double>(pages) * static_cast<double>(pageSize)
                                   : 0.0;
}
