// Fuzz target of the TOML parameter file given to --config. Findings besides
// crashes, sanitizer reports and hangs: a message that is not one short line,
// and a file that is accepted while the parameter set built from it does not
// hold what the file says: every key read independently (at the top level or
// in the table of a group) must give its parameter exactly its value.

#include <toml++/toml.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/parameter.h"
#include "config/parametertable.h"
#include "settingsfuzz.h"

namespace {

void requireValue(const FPMPCConfig& config, std::string_view key, const toml::node& node,
                  std::string_view text) {
  const Parameter* row = ParameterTable::find(key);
  if (row == nullptr) {
    fpmpcfuzz::finding("accepted an unknown key", text);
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
  for (const auto& [key, node] : table) {
    if (const toml::table* group = node.as_table()) {
      for (const auto& [innerKey, innerNode] : *group) {
        requireValue(built.config, innerKey.str(), innerNode, text);
      }
    } else {
      requireValue(built.config, key.str(), node, text);
    }
  }
  return 0;
}
