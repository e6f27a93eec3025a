// Fuzz target of an earlier run's config.txt given to --config. Findings
// besides crashes, sanitizer reports and hangs: a message that is not one
// short line, and a file that is accepted while the parameter set built from
// it does not hold what the file says: read independently (line k + 1 holds
// the k-th listed parameter, a later NAME=VALUE line its exact value), each
// value converted whole by strtod must be the parameter's value, a choice's
// word its word, and a formula's line the formula the set holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/parameter.h"
#include "config/parametertable.h"
#include "settingsfuzz.h"

namespace {

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

double valueOf(const std::string& token, std::string_view text) {
  if (token == "true") return 1.0;
  if (token == "false") return 0.0;
  char* end = nullptr;
  const double value = std::strtod(token.c_str(), &end);
  while (*end == ' ' || *end == '\t') ++end;
  if (end == token.c_str() || *end != '\0') {
    fpmpcfuzz::finding("accepted a value that is not a number", text);
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fpmpcfuzz::Built built = fpmpcfuzz::buildFrom(ConfigFile::read(text, "config.txt"));
  if (!built.accepted || text.substr(0, 12) != "#Parameters:") {
    return 0;
  }
  const std::vector<std::string> lines = splitLines(text);
  const ProcessEntries& entries = built.config.getProcess();
  std::map<const Parameter*, std::string> said;
  std::size_t line = 1;
  for (const Parameter& row : ParameterTable::rows()) {
    if (row.listed) {
      said[&row] = lines.at(line++);
    }
  }
  for (; line < lines.size(); ++line) {
    const std::size_t equals = lines[line].find('=');
    if (equals == std::string::npos) {
      continue;
    }
    const std::string name = lines[line].substr(0, equals);
    const std::string value = lines[line].substr(equals + 1);
    if (ParameterTable::find(name) == nullptr && ProcessEntries::accepts(name)) {
      fpmpcfuzz::requireEntry(entries, name, value, text);
    } else {
      said[ParameterTable::find(name)] = value;
    }
  }
  for (const auto& [row, value] : said) {
    if (row == nullptr) {
      fpmpcfuzz::finding("accepted an unknown name", text);
    }
    if (!row->choices.empty()) {
      if (row->text(built.config) != std::string(fpmpcfuzz::trimmed(value))) {
        fpmpcfuzz::finding("accepted choice differs from the file", text);
      }
    } else if (row->numericValue(built.config) != valueOf(value, text)) {
      fpmpcfuzz::finding("accepted value differs from the file", text);
    }
  }
  return 0;
}
