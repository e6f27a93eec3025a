#pragma once

#include <array>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

  // One value of a row: a count, a real number or a word (an outcome).
  using Cell = std::variant<long long, double, std::string_view>;
  // step, time, two summaries of 14 columns, six values of the step.
  static constexpr std::size_t columnCount = 2 + 2 * 14 + 6;
  using Row = std::array<Cell, columnCount>;

  // Opens the file at path (truncating it; see OutputFile for the modes) and
  // writes the header row.
  explicit RunStatsFile(const std::string& path,
                        OutputFile::Mode mode = OutputFile::Mode::Truncate);

  void write(const StepRecord& record);
  OutputFile& output() { return file; }
  void close() { file.close(); }

  // The header row without its line feed.
  static std::string header();
  // The names of the columns, in order.
  static std::vector<std::string> columns();
  // The values of the record's row, in column order (record.stopped: NaN
  // for the five values the guard did not accept).
  static Row row(const StepRecord& record);

 private:
  OutputFile file;
};
