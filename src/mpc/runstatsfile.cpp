#include "mpc/runstatsfile.h"

#include <cmath>
#include <sstream>

#include "mpc/steprecord.h"

namespace {

// The numeric fields of an optimizer summary, in column order; the outcome
// column comes first and is written apart.
struct SummaryColumn {
  const char* name;
  void (*write)(std::ostream& os, const OptimizerSummary& s);
};

constexpr SummaryColumn summaryColumns[] = {
    {"Iterations", [](std::ostream& os, const OptimizerSummary& s) { os << s.iterations; }},
    {"GradientEvaluations",
     [](std::ostream& os, const OptimizerSummary& s) { os << s.gradientEvaluations; }},
    {"CostEvaluations",
     [](std::ostream& os, const OptimizerSummary& s) { os << s.costEvaluations; }},
    {"LinearSolves", [](std::ostream& os, const OptimizerSummary& s) { os << s.linearSolves; }},
    {"CgIterations", [](std::ostream& os, const OptimizerSummary& s) { os << s.cgIterations; }},
    {"CgMostIterations",
     [](std::ostream& os, const OptimizerSummary& s) { os << s.cgMostIterations; }},
    {"CgLimitHits", [](std::ostream& os, const OptimizerSummary& s) { os << s.cgLimitHits; }},
    {"FinalResidual", [](std::ostream& os, const OptimizerSummary& s) { os << s.finalResidual; }},
    {"FinalCost", [](std::ostream& os, const OptimizerSummary& s) { os << s.finalCost; }},
    {"AtLowerBound", [](std::ostream& os, const OptimizerSummary& s) { os << s.atLowerBound; }},
    {"AtUpperBound", [](std::ostream& os, const OptimizerSummary& s) { os << s.atUpperBound; }},
    {"WallSeconds", [](std::ostream& os, const OptimizerSummary& s) { os << s.wallSeconds; }},
    {"ProcessorSeconds",
     [](std::ostream& os, const OptimizerSummary& s) { os << s.processorSeconds; }},
};

void writeSummaryHeader(std::ostream& os, const char* prefix) {
  os << ',' << prefix << "Outcome";
  for (const SummaryColumn& column : summaryColumns) {
    os << ',' << prefix << column.name;
  }
}

// A call that did not happen (summary null): outcome "none", every count 0.
void writeSummary(std::ostream& os, const OptimizerSummary* summary) {
  static const OptimizerSummary none{};
  os << ',' << (summary != nullptr ? outcomeName(summary->outcome) : "none");
  for (const SummaryColumn& column : summaryColumns) {
    os << ',';
    column.write(os, summary != nullptr ? *summary : none);
  }
}

}  // namespace

RunStatsFile::RunStatsFile(const std::string& path) : file(path) {
  file.stream() << header() << std::endl;
}

std::string RunStatsFile::header() {
  std::ostringstream os;
  os << "step,time";
  writeSummaryHeader(os, "pre");
  writeSummaryHeader(os, "opt");
  os << ",stateCost,controlCost,mass,minDensity,absorbedMass,stepProcessorSeconds";
  return os.str();
}

void RunStatsFile::write(const StepRecord& r) {
  std::ostream& os = file.stream();
  os << r.step << ',' << r.time;
  writeSummary(os, r.preOptimized ? &r.pre : nullptr);
  writeSummary(os, &r.main);
  if (r.stopped) {
    // No value: the guard did not accept these results. An empty field
    // would read as -1 in a column that numpy takes for integers.
    os << ",nan,nan,nan,nan,nan";
  } else {
    os << ',' << r.stateCost << ',' << r.controlCost << ',' << r.mass << ',' << r.minDensity << ',';
    if (std::isnan(r.absorbedMass)) {
      os << "nan";
    } else {
      os << r.absorbedMass;
    }
  }
  os << ',' << r.processorSeconds << std::endl;
}
