#pragma once

#include <ostream>
#include <string>

#include "common/outputfile.h"

struct StepRecord;

// runstats.csv: the solver statistics of a run, one row per closed-loop
// step after a header row, values separated by commas and written with the
// stream defaults of the other result files. Columns: step, time; then the
// summary of the pre-optimizer call (prefix "pre") and of the main
// optimizer call (prefix "opt"), each Outcome, Iterations,
// GradientEvaluations, CostEvaluations, LinearSolves, CgIterations,
// CgMostIterations, CgLimitHits, FinalResidual, FinalCost, AtLowerBound,
// AtUpperBound, WallSeconds, ProcessorSeconds; then stateCost, controlCost,
// mass, minDensity, absorbedMass and stepProcessorSeconds. A step without a
// pre-optimizer call has the pre outcome "none" and zeros in the other pre
// columns. The step that stopped a run (StepRecord::stopped) is its last
// row, with "nan" for stateCost, controlCost, mass, minDensity and
// absorbedMass, the first four finite in the row of every finished step
// (absorbedMass is "nan" on a plant). A row is written to the file when the file is
// committed (with the other result files of its step), so the rows of
// finished steps are on disk while the run goes on.
class RunStatsFile {
 public:
  static constexpr const char* fileName = "runstats.csv";

  // Opens the file at path (truncating it) and writes the header row.
  explicit RunStatsFile(const std::string& path);

  void write(const StepRecord& record);
  OutputFile& output() { return file; }
  void close() { file.close(); }

  // The header row without its line feed.
  static std::string header();

 private:
  OutputFile file;
};
