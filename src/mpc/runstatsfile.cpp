#include "mpc/runstatsfile.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <sstream>

#include "mpc/steprecord.h"

namespace {

using Cell = RunStatsFile::Cell;

// The fields of an optimizer summary after its outcome, in column order.
struct SummaryColumn {
  const char* name;
  Cell (*value)(const OptimizerSummary& s);
};

constexpr SummaryColumn summaryColumns[] = {
    {"Iterations", [](const OptimizerSummary& s) { return Cell{s.iterations + 0LL}; }},
    {"GradientEvaluations",
     [](const OptimizerSummary& s) { return Cell{s.gradientEvaluations + 0LL}; }},
    {"CostEvaluations", [](const OptimizerSummary& s) { return Cell{s.costEvaluations + 0LL}; }},
    {"LinearSolves", [](const OptimizerSummary& s) { return Cell{s.linearSolves + 0LL}; }},
    {"CgIterations", [](const OptimizerSummary& s) { return Cell{s.cgIterations + 0LL}; }},
    {"CgMostIterations", [](const OptimizerSummary& s) { return Cell{s.cgMostIterations + 0LL}; }},
    {"CgLimitHits", [](const OptimizerSummary& s) { return Cell{s.cgLimitHits + 0LL}; }},
    {"FinalResidual", [](const OptimizerSummary& s) { return Cell{s.finalResidual}; }},
    {"FinalCost", [](const OptimizerSummary& s) { return Cell{s.finalCost}; }},
    {"AtLowerBound", [](const OptimizerSummary& s) { return Cell{s.atLowerBound + 0LL}; }},
    {"AtUpperBound", [](const OptimizerSummary& s) { return Cell{s.atUpperBound + 0LL}; }},
    {"WallSeconds", [](const OptimizerSummary& s) { return Cell{s.wallSeconds}; }},
    {"ProcessorSeconds", [](const OptimizerSummary& s) { return Cell{s.processorSeconds}; }},
};

void addSummaryColumns(std::vector<std::string>& names, const char* prefix) {
  names.push_back(std::string(prefix) + "Outcome");
  for (const SummaryColumn& column : summaryColumns) {
    names.push_back(prefix + std::string(column.name));
  }
}

// A call that did not happen (summary null): outcome "none", every count 0.
void addSummary(RunStatsFile::Row& cells, std::size_t& at, const OptimizerSummary* summary) {
  static const OptimizerSummary none{};
  cells[at++] = std::string_view(summary != nullptr ? outcomeName(summary->outcome) : "none");
  for (const SummaryColumn& column : summaryColumns) {
    cells[at++] = column.value(summary != nullptr ? *summary : none);
  }
}

static_assert(RunStatsFile::columnCount == 2 + 2 * (1 + std::size(summaryColumns)) + 6);

}  // namespace

RunStatsFile::RunStatsFile(const std::string& path, OutputFile::Mode mode) : file(path, mode) {
  file.stream() << header() << std::endl;
}

std::vector<std::string> RunStatsFile::columns() {
  std::vector<std::string> names = {"step", "time"};
  addSummaryColumns(names, "pre");
  addSummaryColumns(names, "opt");
  for (const char* name :
       {"stateCost", "controlCost", "mass", "minDensity", "absorbedMass", "stepProcessorSeconds"}) {
    names.emplace_back(name);
  }
  return names;
}

std::string RunStatsFile::header() {
  std::string text;
  for (const std::string& name : columns()) {
    text += (text.empty() ? "" : ",") + name;
  }
  return text;
}

RunStatsFile::Row RunStatsFile::row(const StepRecord& r) {
  Row cells;
  std::size_t at = 0;
  cells[at++] = r.step + 0LL;
  cells[at++] = r.time;
  addSummary(cells, at, r.preOptimized ? &r.pre : nullptr);
  addSummary(cells, at, &r.main);
  // A stopped step has no value where the guard did not accept its results:
  // "nan", since an empty field would read as -1 in a column that numpy
  // takes for integers. The absorbed mass is NaN where it was not counted
  // (a plant's state); every NaN is written as the one "nan".
  const double none = std::numeric_limits<double>::quiet_NaN();
  for (const double value : {r.stateCost, r.controlCost, r.mass, r.minDensity, r.absorbedMass}) {
    cells[at++] = r.stopped || std::isnan(value) ? none : value;
  }
  cells[at++] = r.processorSeconds;
  return cells;
}

void RunStatsFile::write(const StepRecord& r) {
  std::ostream& os = file.stream();
  const char* separator = "";
  for (const Cell& cell : row(r)) {
    os << separator;
    std::visit([&os](const auto& value) { os << value; }, cell);
    separator = ",";
  }
  os << std::endl;
}
