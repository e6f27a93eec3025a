#pragma once

#include <span>
#include <string>
#include <vector>

#include "common/outputfile.h"

class DensityEstimator;
class ParticleEnsemble;
class ProgressSink;

// Checks a closed-loop run against its stochastic process: the paths of a
// ParticleEnsemble, started from the initial law at t0 and driven over each
// sampling interval by the control the run applied there, against the
// density the run recorded at every sampling instant t_k = t0 + k Ts,
// k = 0 .. steps.
//
// "validation.txt": a header line, then one line per instant with, separated
// by single tabs,
//   t_k;
//   the relative distance ||rho^ - rho|| / ||rho|| (norms sqrt(h sum v_i^2))
//   of the paths' histogram rho^ from the run's density rho;
//   the distance that sampling noise alone gives on average,
//   sqrt(sum_i rho_i (1 - rho_i h) / N) / ||rho||;
//   the mean of the surviving paths and of the density rho / (h sum rho_i);
//   their variances;
//   the absorbed fraction of the paths and the mass 1 - h sum rho_i that the
//   density has lost through its ends;
// and a closing summary line that starts with '#': the largest distance and
// its instant, the largest ratio of the distance to the sampling noise of the
// same instant and that instant, the largest differences of mean and
// variance and the absorbed fraction at the end.
class EnsembleValidation {
 public:
  static constexpr const char* fileName = "validation.txt";
  static constexpr const char* header =
      "#t | relativeL2 | noiseL2 | meanPaths | meanDensity | variancePaths | varianceDensity | "
      "absorbedPaths | lostMassDensity";

  // Keeps references; the ensemble and the estimator must outlive the
  // validation and belong to the same grid. The paths' start and every
  // interval they advance are reported to the progress sink.
  EnsembleValidation(ParticleEnsemble& ensemble, DensityEstimator& estimator,
                     ProgressSink& progress);

  struct Summary {
    double largestDistance = 0.0;
    double largestDistanceTime = 0.0;
    // max_k distance_k / noise_k, both of the same instant t_k.
    double largestNoiseRatio = 0.0;
    double largestNoiseRatioTime = 0.0;
    // Largest |mean of the paths - mean of the density| and |variance
    // difference|, in standard errors of the paths' mean and variance.
    double largestMeanDeviation = 0.0;
    double largestVarianceDeviation = 0.0;
    double absorbed = 0.0;
    // One line for people, the same on standard output and in the file.
    std::string text() const;
  };

  // controls: steps ControlVectors, the one applied on [t_k, t_k + Ts] at
  // offset k controlDim; states: steps + 1 StateVectors, the density at t_k
  // at offset k stateDim. Writes the file at `path` (fileName in the run's
  // output folder; see OutputFile for the modes) and returns its summary.
  Summary run(double t0, double Ts, int steps, std::span<const double> controls,
              std::span<const double> states, const std::string& path,
              OutputFile::Mode mode = OutputFile::Mode::Truncate);

 private:
  ParticleEnsemble& ensemble;
  DensityEstimator& estimator;
  ProgressSink& progress;
  std::vector<double> histogram;
};
