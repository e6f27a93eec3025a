/*
 * Tests a gradient against cost differences along one random direction. A run draws the direction
 * and a shifted test point, evaluates gradient and cost there, then compares trial costs at
 * shrinking steps with the linear prediction; printing works from the stored result alone. The
 * problem must already be started, since its evaluations integrate from the start state. The work
 * vectors are overwritten by each run.
 */
#include "optim/gradientcheck.h"

#include <cmath>
#include <iomanip>
#include <limits>
#include <random>

#include "common/allocation.h"
#include "optim/controlspace.h"
#include "optim/horizonproblem.h"

GradientCheck::GradientCheck(HorizonProblem& problem, std::uint64_t seed)
    : problem(problem),
      seed(seed),
      direction(allocateArray<double>(problem.size())),
      point(allocateArray<double>(problem.size())),
      gradient(allocateArray<double>(problem.size())),
      trial(allocateArray<double>(problem.size())) {}

template <class Generator>
void GradientCheck::unitDirection(Generator& generator, std::vector<double>& v) const {
  // The generator's 64-bit words are turned into doubles here, not by a
  // library distribution, so that the direction is the same everywhere.
  for (double& entry : v) {
    // The shift keeps the top 53 bits, which a double holds exactly, so unit lies in [0, 1); the
    // word 2^63 gives 0.5 and hence an entry of 0.
    const double unit = static_cast<double>(generator() >> 11) * 0x1.0p-53;
    entry = 2.0 * unit - 1.0;
  }
  const double length = problem.space().norm(v.data());
  for (double& entry : v) {
    entry = entry / length;
  }
}

GradientCheck::Result GradientCheck::run(const double* u) {
  const ControlSpace& space = problem.space();
  const int n = space.size();
  std::mt19937_64 generator(seed);
  // Both vectors draw from one generator, so swapping these calls would change the test; seeding
  // it in each run makes runs repeatable.
  unitDirection(generator, direction);
  unitDirection(generator, point);
  for (int e = 0; e < n; ++e) {
    point[e] = u[e] + offset * point[e];
  }
  double* p = point.data();

  Result result;
  // The gradient must come first: it leaves the trajectories of p that cost reads, and the trial
  // costs below do not disturb them.
  problem.gradient(p, gradient.data());
  result.cost = problem.cost(p);
  result.slope = space.derivativePairing(gradient.data(), direction.data());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double eps : epsilons) {
    for (int e = 0; e < n; ++e) {
      trial[e] = p[e] + eps * direction[e];
    }
    const double remainder =
        std::fabs(problem.trialCost(trial.data()) - result.cost - eps * result.slope);
    // Steps shrink tenfold, so a remainder falling from 1e-4 to 1e-6 gives log10(100) = 2, but one
    // falling only to 1e-5 gives 1.
    const double order =
        result.rows.empty() ? nan : std::log10(result.rows.back().remainder / remainder);
    result.rows.push_back({eps, remainder, order});
  }

  const double level = roundingLevel * std::fabs(result.cost);
  result.observedOrder = nan;
  // Searches from the finest row towards the coarsest, since orders computed from remainders below
  // the level mostly reflect rounding.
  for (std::size_t k = result.rows.size() - 1; k >= 1; --k) {
    if (result.rows[k].remainder > level && result.rows[k - 1].remainder > level) {
      result.observedOrder = result.rows[k].order;
      break;
    }
  }
  const bool belowRounding = !(result.rows.front().remainder > level);
  result.consistent = belowRounding || result.observedOrder >= requiredOrder;
  return result;
}

void GradientCheck::print(const Result& result, std::ostream& os) {
  const std::ios_base::fmtflags flags = os.flags();
  const std::streamsize precision = os.precision();
  os << "Gradient check: J(u) = " << std::setprecision(12) << result.cost
     << ", <g, d> = " << result.slope << std::setprecision(6) << "\n";
  os << "  epsilon   |J(u + eps d) - J(u) - eps <g, d>|   order\n";
  for (const Row& row : result.rows) {
    os << "  " << std::scientific << std::setprecision(0) << row.epsilon << "     "
       << std::setprecision(6) << row.remainder;
    if (!std::isnan(row.order)) {
      os << "                     " << std::fixed << std::setprecision(2) << row.order;
    }
    os << "\n";
  }
  // The stream is the caller's, so its number format is put back after the table.
  os.flags(flags);
  os.precision(precision);
  if (std::isnan(result.observedOrder)) {
    os << "Observed order: none (the remainders are at the rounding level of the cost)\n";
  } else {
    os << "Observed order: " << std::fixed << std::setprecision(2) << result.observedOrder << "\n";
    os.flags(flags);
    os.precision(precision);
  }
  if (result.consistent) {
    os << "The gradient is consistent with the cost (order near 2).\n";
  } else {
    os << "The gradient is not the derivative of the cost (order 2 expected).\n";
  }
  os.flush();
}
