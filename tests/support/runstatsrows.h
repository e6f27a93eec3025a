/*
 * Parses runstats.csv for tests: the first line names the columns, and each later line becomes a
 * map keyed by those names, its fields still text.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratchdir.h"

namespace fpmpctest {

// The fields of a line between the separators.
inline std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  // An empty field between separators is kept, but not one after the last: "a,,b" gives three
  // fields, "a,b," two.
  for (std::string field; std::getline(in, field, separator);) {
    fields.push_back(field);
  }
  return fields;
}

// runstats.csv as one map from column name to field per row.
inline std::vector<std::map<std::string, std::string>> readStats(
    const std::filesystem::path& file) {
  const std::vector<std::string> text = readLines(file);
  std::vector<std::map<std::string, std::string>> rows;
  if (text.empty()) {
    return rows;
  }
  const std::vector<std::string> header = split(text[0], ',');
  for (std::size_t k = 1; k < text.size(); ++k) {
    const std::vector<std::string> fields = split(text[k], ',');
    // A mismatch fails the test without stopping it, so the loop below stops at the shorter
    // length.
    EXPECT_EQ(fields.size(), header.size()) << "row " << k;
    std::map<std::string, std::string> row;
    for (std::size_t i = 0; i < header.size() && i < fields.size(); ++i) {
      row[header[i]] = fields[i];
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace fpmpctest
