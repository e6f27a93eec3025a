// Fuzz target of the TOML parameter file given to --config. Findings besides
// crashes, sanitizer reports and hangs: a message that is not one short line,
// and a file that is accepted while the parameter set built from it does not
// hold what the file says: every key read independently (at the top level or
// in the table of a group) must give its parameter exactly its value, each
// formula of [process] (or of [cost], or at the top level) its text and each
// constant its number.

#include <toml++/toml.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/messagetext.h"
#include "config/parameter.h"
#include "config/parametertable.h"
#include "config/processentries.h"
#include "settingsfuzz.h"

namespace {

// The text a TOML value gives a formula: a string with its line breaks and
// tabs as blanks, a number's exact text.
std::string formulaOf(const toml::node& node) {
  if (const auto* s = node.as_string()) {
    std::string value = s->get();
    for (char& c : value) {
      c = c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
    }
    return value;
  }
  if (const auto* i = node.as_integer()) {
    return exactNumberText(static_cast<double>(i->get()));
  }
  if (const auto* d = node.as_floating_point()) {
    return exactNumberText(d->get());
  }
  return "";
}

std::string numberOf(const toml::node& node) {
  if (const auto* i = node.as_integer()) {
    return std::to_string(i->get());
  }
  if (const auto* d = node.as_floating_point()) {
    return exactNumberText(d->get());
  }
  return "not a number";
}

void requireValue(const FPMPCConfig& config, std::string_view key, const toml::node& node,
                  std::string_view text) {
  const Parameter* row = ParameterTable::find(key);
  if (row == nullptr && ProcessEntries::find(key) != nullptr) {
    fpmpcfuzz::requireEntry(config.getProcess(), std::string(key), formulaOf(node), text);
    return;
  }
  if (row == nullptr) {
    fpmpcfuzz::finding("accepted an unknown key", text);
  }
  if (!row->choices.empty()) {
    const auto* word = node.as_string();
    if (word == nullptr || row->text(config) != std::string(fpmpcfuzz::trimmed(word->get()))) {
      fpmpcfuzz::finding("accepted choice differs from the file", text);
    }
    return;
  }
  double expected = 0.0;
  if (const auto* i = node.as_integer()) {
    expected = static_cast<double>(i->get());
  } else if (const auto* d = node.as_floating_point()) {
    expected = d->get();
  } else if (const auto* b = node.as_boolean()) {
    expected = b->get() ? 1.0 : 0.0;
  } else {
    fpmpcfuzz::finding("accepted a value of no parameter's type", text);
  }
  if (row->numericValue(config) != expected) {
    fpmpcfuzz::finding("accepted value differs from the file", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fpmpcfuzz::Built built = fpmpcfuzz::buildFrom(ConfigFile::readToml(text, "run.toml"));
  if (!built.accepted) {
    return 0;
  }
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error&) {
    fpmpcfuzz::finding("accepted a file that does not parse", text);
  }
  const auto requireConstants = [&](const toml::table& constants) {
    for (const auto& [name, value] : constants) {
      fpmpcfuzz::requireEntry(
          built.config.getProcess(),
          std::string(ProcessEntries::constantsPrefix) + std::string(name.str()), numberOf(value),
          text);
    }
  };
  for (const auto& [key, node] : table) {
    if (key.str() == "constants" && node.is_table()) {
      requireConstants(*node.as_table());
    } else if (const toml::table* group = node.as_table()) {
      for (const auto& [innerKey, innerNode] : *group) {
        if (innerKey.str() == "constants" && innerNode.is_table()) {
          requireConstants(*innerNode.as_table());
        } else {
          requireValue(built.config, innerKey.str(), innerNode, text);
        }
      }
    } else {
      requireValue(built.config, key.str(), node, text);
    }
  }
  return 0;
}
