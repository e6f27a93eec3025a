#pragma once

#include <ostream>

class FPMPCConfig;

// The two reports of a parameter set. The detailed report gives the values in
// seven groups, then, only where there are any, the exact values of those
// rounded there and the parameters it does not show that differ from their
// defaults, and the formulas of the set when it has any (ProcessEntries).
// The value list (a header, 32 values with 6 significant digits, then
// NAME=VALUE lines with the exact values of the parameters above, then the
// formulas, constants and initial values as NAME=VALUE lines) reads back as
// the same set.
class ConfigReport {
 public:
  static constexpr const char* detailedReportFileName = "config-detailed.txt";
  static constexpr const char* valueListFileName = "config.txt";

  // The detailed report.
  static void print(std::ostream& os, const FPMPCConfig& config);
  // The value list, the text of config.txt.
  static void printValueList(std::ostream& os, const FPMPCConfig& config);
  // "config-detailed.txt" and "config.txt" in the output folder of the set.
  static void write(const FPMPCConfig& config);
};
