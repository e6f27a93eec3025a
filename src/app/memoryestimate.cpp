#include "app/memoryestimate.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "config/fpmpcconfig.h"
#include "config/processentries.h"
#include "expression/expression.h"

namespace {

// The dimensions of a run, as doubles.
struct Sizes {
  double n, m, N, S, H, steps;

  explicit Sizes(const FPMPCConfig& c)
      : n(static_cast<double>(c.getStatePoints())),
        m(c.getControlDim()),
        N(c.getHorizon()),
        S(std::ceil(c.getMpcStepsize() / c.getDt())),
        H(N * m),
        steps(c.getMpcSteps()) {}
};

double horizonProblem(const FPMPCConfig& c, const Sizes& s) {
  return (s.S * s.N + 1) * s.n + 4 * (s.N + 1) * s.n + 5 * s.n + 2 * s.H + s.N + 2 * s.m +
         (c.getCompareGradients() ? s.H : 0) + (c.getExactGradient() ? s.H + s.m : 0);
}

double projectedGradient(const Sizes& s) { return 5 * s.H; }

double bfgs(const FPMPCConfig& c, const Sizes& s) {
  const double B = std::ceil(s.H / 4);
  const double newtonSolver = c.getLesOptSolver() == 2 ? 16 * s.H : 10 * s.H;
  return 8 * B * (B + 1) + 12 * B + 14.5 * s.H + newtonSolver;
}

double lbfgsb(const FPMPCConfig& c, const Sizes& s) {
  const double M = c.getLbfgsMemory();
  return 2 * M * s.H + 5 * s.H + 11 * M * M + 8 * M + 12 * s.H;
}

double mainOptimizer(const FPMPCConfig& c, const Sizes& s) {
  switch (c.getOptMethod()) {
    case 2:
      return bfgs(c, s);
    case 3:
      return lbfgsb(c, s);
    default:
      return projectedGradient(s);
  }
}

// Whether the coefficients of the set's formulas change with time.
bool coefficientsChangeWithTime(const FPMPCConfig& c) {
  const ProcessEntries& entries = c.getProcess();
  if (!entries.statesProcess()) {
    return false;
  }
  for (const char* key : {"drift", "controlDrift", "diffusion"}) {
    try {
      if (entries.formula(key) != nullptr && entries.compiled(key).uses("t")) {
        return true;
      }
    } catch (const ExpressionError&) {
      return false;
    }
  }
  return false;
}

// The process's own tables: the initial law of formulas on its fine grid
// and of values on the grid; the coefficient tables at the scheme's
// `points` of every step time of a closed-loop step when they change with
// time (CoefficientTables).
double processTables(const FPMPCConfig& c, const Sizes& s, double points) {
  const ProcessEntries& entries = c.getProcess();
  const double cells = std::max(8192.0, 8 * (s.n + 1));
  const double law = entries.statesProcess() ? 3 * cells : 0;
  const double values = entries.initialValues().empty() ? 0 : 4 * (s.n + 2);
  const double times = coefficientsChangeWithTime(c) ? std::min(2 * (s.S * s.N + 1), 1e6) : 0;
  return law + values + 3 * points * times;
}

// The upwind scheme holds 18 n + m of the model's doubles (ten bands, its
// tables and the coefficient tables at the grid's points), the Chang-Cooper
// scheme 16 n (eight bands, its tables at points and faces, its points with
// the two ends and the coefficient tables there). An implicit step system
// holds c n for the c band columns of the step matrix (5 or 3), and 2 c n +
// n more for conjugate gradients (the transposed band and a solution); the
// banded LU (3 c - 1) / 2 n and its pivots n / 2. Implicit Euler adds three
// vectors; Crank-Nicolson its step matrix (two when it changes with time)
// and five vectors.
double modelAndIntegrator(const FPMPCConfig& c, const Sizes& s) {
  if (c.getDimension() == 2) {
    // Eight face tables and three factor tables per direction, eight
    // desired densities, the reference control; the integrator's two work
    // vectors.
    return 30 * s.n + 4 * s.m + 200 + 2 * s.n;
  }
  const bool changCooper = c.getScheme() == 2;
  const double model = (changCooper ? 26 * s.n + 2 * s.m : 28 * s.n + 3 * s.m) + 100 +
                       processTables(c, s, changCooper ? s.n + 2 : s.n);
  if (c.getOdeMethod() == 1) {
    return model + s.n + s.m;
  }
  const double bands = changCooper ? 3 : 5;
  const bool banded = c.getLesOdeSolver() == 3;
  const double solver = banded ? 1.5 * bands * s.n : c.getLesOdeSolver() == 2 ? 8 * s.n : 5 * s.n;
  const double system = banded ? bands * s.n : (2 * bands + 1) * s.n;
  const double matrices = coefficientsChangeWithTime(c) ? 2 : 1;
  const double integrator = c.getOdeMethod() == 2 ? 3 * s.n : (matrices * bands + 5) * s.n;
  return model + system + integrator + s.m + solver;
}

double closedLoop(const FPMPCConfig& c, const Sizes& s) {
  return 2 * s.steps + 4 * s.n + s.H + (c.getUInitFromFile() ? s.m * s.steps : 0) +
         (c.getParticleMode() == 2 ? 2 * s.n : 0);
}

double particles(const FPMPCConfig& c, const Sizes& s) {
  const int mode = c.getParticleMode();
  if (mode == 0) {
    return 0;
  }
  const double validation = mode == 1 ? (s.steps + 1) * s.n + s.steps * s.m + s.n : 0;
  if (c.getDimension() == 2) {
    // Two coordinates and a flag per path; the grid points, the kernels of
    // both axes and the estimator's two work fields.
    const double nx = c.getStateDim();
    const double ny = c.getStateDimY();
    const double width = c.getParticleKernelWidth();
    const double Kx = std::min(nx, std::ceil(4 * width / (c.getLengthX() / (nx + 1))));
    const double Ky = std::min(ny, std::ceil(4 * width / (c.getLengthY() / (ny + 1))));
    return 2.125 * c.getParticles() + nx + ny + 2 * (Kx + Ky + 1) + 2 * s.n + validation;
  }
  const double h = c.getLengthX() / (s.n + 1);
  const double K = std::min(s.n, std::ceil(4 * c.getParticleKernelWidth() / h));
  return 1.125 * c.getParticles() + 2 * s.n + 2 * K + 1 + validation;
}

// The buffers of the open files and the parameter set.
constexpr double kFixed = 10240;

}  // namespace

double MemoryEstimate::bytes(const FPMPCConfig& config) {
  const Sizes s(config);
  const double optimizers =
      mainOptimizer(config, s) + (config.getPreOptimize() ? projectedGradient(s) : 0);
  return 8 * (horizonProblem(config, s) + optimizers + modelAndIntegrator(config, s) +
              closedLoop(config, s) + particles(config, s) + kFixed);
}

namespace {

// A limit read from a cgroup file: a number of bytes, or nothing for "max",
// an absent file, or v1's "unlimited" (the largest page multiple).
std::optional<double> limitIn(const std::filesystem::path& file) {
  std::ifstream in(file);
  unsigned long long value = 0;
  if (!(in >> value) || value >= (1ULL << 62)) {
    return std::nullopt;
  }
  return static_cast<double>(value);
}

// The least limit in `name` of the folder `group` under `mount` and of the
// folders above it up to the mount point.
double leastLimit(const std::filesystem::path& mount, std::string group, const char* name) {
  double least = 0;
  for (;;) {
    if (const std::optional<double> value = limitIn(mount / group.substr(1) / name)) {
      least = least > 0 ? std::min(least, *value) : *value;
    }
    if (group.size() <= 1) {
      return least;
    }
    const std::size_t slash = group.rfind('/');
    group = slash == 0 ? "/" : group.substr(0, slash);
  }
}

}  // namespace

double MemoryEstimate::cgroupBytes(const std::string& procSelfCgroup,
                                   const std::filesystem::path& root) {
  double least = 0;
  std::istringstream lines(procSelfCgroup);
  for (std::string line; std::getline(lines, line);) {
    // hierarchy-id:controllers:path
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos || line[second + 1] != '/') {
      continue;
    }
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string group = line.substr(second + 1);
    double value = 0;
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      value = leastLimit(root, group, "memory.max");
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      value = leastLimit(root / "memory", group, "memory.limit_in_bytes");
    }
    if (value > 0) {
      least = least > 0 ? std::min(least, value) : value;
    }
  }
  return least;
}

MemoryEstimate::Limit MemoryEstimate::limit() {
  Limit tightest{physicalBytes(), "of this machine"};
  const auto tighten = [&](double bytes, const char* what) {
    if (bytes > 0 && (tightest.bytes <= 0 || bytes < tightest.bytes)) {
      tightest = {bytes, what};
    }
  };
  struct rlimit addressSpace {};
  if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY) {
    tighten(static_cast<double>(addressSpace.rlim_cur),
            "that the address-space limit of the process (ulimit -v) allows");
  }
  std::ifstream cgroup("/proc/self/cgroup");
  std::ostringstream text;
  text << cgroup.rdbuf();
  tighten(cgroupBytes(text.str(), "/sys/fs/cgroup"),
          "that the memory limit of the process's control group allows");
  return tightest;
}

double MemoryEstimate::physicalBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<double>(pages) * static_cast<double>(pageSize)
                                   : 0.0;
}
