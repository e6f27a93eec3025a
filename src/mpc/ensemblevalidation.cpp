/*
 * Replays a recorded closed-loop run on an ensemble of random paths and measures how far the paths
 * drift from the recorded densities. The run method alternates between advancing the ensemble by
 * one interval and comparing it with the density stored for the instant just reached. Each
 * comparison becomes one line of the file and also feeds the running maxima in Summary, whose text
 * closes the file.
 */
#include "mpc/ensemblevalidation.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "common/allocation.h"
#include "common/outputfile.h"
#include "common/progresssink.h"
#include "sde/densityestimator.h"
#include "sde/particleensemble.h"

namespace {

// |a - b| in units of the standard error se; 0 when there is no error to
// measure it in.
double deviation(double a, double b, double se) { return se > 0.0 ? std::fabs(a - b) / se : 0.0; }

}  // namespace

EnsembleValidation::EnsembleValidation(ParticleEnsemble& ensemble, DensityEstimator& estimator,
                                       ProgressSink& progress)
    : ensemble(ensemble),
      estimator(estimator),
      progress(progress),
      histogram(allocateArray<double>(estimator.getStateDim())) {}

std::string EnsembleValidation::Summary::text() const {
  // A fresh stream prints six significant digits by default, whatever format the file's stream
  // has.
  std::ostringstream os;
  os << "largest relative L2 distance " << largestDistance << " at t = " << largestDistanceTime
     << ", largest ratio of distance to sampling noise " << largestNoiseRatio
     << " at t = " << largestNoiseRatioTime << ", largest mean difference " << largestMeanDeviation
     << " standard errors, largest variance difference " << largestVarianceDeviation
     << " standard errors, absorbed " << absorbed;
  return os.str();
}

EnsembleValidation::Summary EnsembleValidation::run(double t0, double Ts, int steps,
                                                    std::span<const double> controls,
                                                    std::span<const double> states,
                                                    const std::string& path,
                                                    OutputFile::Mode mode) {
  // The histogram's length doubles as the stride through states, so the estimator's grid must be
  // the one the states were recorded on.
  const std::size_t n = histogram.size();
  const std::size_t m = static_cast<std::size_t>(ensemble.getSde().getControlDim());
  const double N = static_cast<double>(ensemble.size());
  OutputFile file(path, mode);
  std::ostream& os = file.stream();
  os << header << std::endl;

  Summary summary;
  ensemble.reset();
  double t = t0;
  // The pass k = 0 compares the starting paths before any advance, giving steps + 1 lines for
  // steps intervals.
  for (int k = 0; k <= steps; ++k) {
    if (k > 0) {
      // Pass k covers the interval that ends at its instant, hence block k - 1: with m = 2, k = 3
      // reads controls 4 and 5. Here t is still the interval's start.
      ensemble.advance(t, controls.subspan((k - 1) * m, m), Ts);
      t = t + Ts;
    }
    progress.ensembleAdvanced(k, steps);
    const std::span<const double> rho = states.subspan(k * n, n);
    estimator.histogram(ensemble.getPositions(), ensemble.getAbsorbed(), histogram);
    const double distance = estimator.l2Distance(histogram, rho) / estimator.l2Norm(rho);
    const double noise = estimator.samplingNoise(rho, ensemble.size());
    const ParticleEnsemble::Moments paths = ensemble.moments();
    const DensityEstimator::Moments density = estimator.moments(rho);
    const double absorbed = 1.0 - static_cast<double>(paths.survivors) / N;
    os << t << '\t' << distance << '\t' << noise << '\t' << paths.mean << '\t' << density.mean
       << '\t' << paths.variance << '\t' << density.variance << '\t' << absorbed << '\t'
       << 1.0 - density.mass << std::endl;

    // Strict comparison keeps the earliest of equal maxima; if no distance exceeds 0, the time
    // stays 0 whatever t0 is.
    if (distance > summary.largestDistance) {
      summary.largestDistance = distance;
      summary.largestDistanceTime = t;
    }
    // The ratio can peak at another instant than the distance: 0.10 over noise 0.05 gives 2, while
    // 0.08 over 0.02 gives 4.
    const double ratio = noise > 0.0 ? distance / noise : 0.0;
    if (ratio > summary.largestNoiseRatio) {
      summary.largestNoiseRatio = ratio;
      summary.largestNoiseRatioTime = t;
    }
    summary.largestMeanDeviation =
        std::max(summary.largestMeanDeviation,
                 deviation(paths.mean, density.mean, paths.meanStandardError()));
    summary.largestVarianceDeviation =
        std::max(summary.largestVarianceDeviation,
                 deviation(paths.variance, density.variance, paths.varianceStandardError()));
    // Overwritten on every pass, so the value at the last instant remains.
    summary.absorbed = absorbed;
  }
  os << "#summary: " << summary.text() << std::endl;
  file.close();
  return summary;
}
