/*
 * Decides which compilation of the hot loops runs, from the processor and an environment setting.
 * choose() turns the setting into a path and a problem text, choice() keeps that pair, and the two
 * getters read it. A refused setting stops nothing here: the widest supported path is used and the
 * text tells why.
 */
#include "common/vectorpath.h"

#include <cstdlib>

#include "common/messagetext.h"

namespace {

constexpr const char* settingName = "FPMPC_VECTOR_PATH";

struct Choice {
  VectorPath path;
  std::string problem;
};

Choice choose(const char* setting) {
  const VectorPath widest =
      vectorPathSupported(VectorPath::Avx2) ? VectorPath::Avx2 : VectorPath::Baseline;
  if (setting == nullptr || *setting == '\0') {
    return {widest, ""};
  }
  const std::string value(setting);
  for (const VectorPath path : {VectorPath::Baseline, VectorPath::Avx2}) {
    if (value == vectorPathName(path)) {
      // A known name can still be refused: avx2 on a processor without it gives the baseline path
      // and its own message.
      if (vectorPathSupported(path)) {
        return {path, ""};
      }
      return {widest, std::string("fpmpc: ") + settingName + "=" + value +
                          ": this processor has no " + value + " instructions"};
    }
  }
  return {widest, std::string("fpmpc: ") + settingName + "=" +
                      shortenedForMessage(value, quotedTokenLength) +
                      " is not a vector path; use baseline or avx2"};
}

const Choice& choice() {
  // Decided at the first call and kept, so both getters agree and a later change of the
  // environment has no effect.
  static const Choice decided = choose(std::getenv(settingName));
  return decided;
}

}  // namespace

bool vectorPathSupported(VectorPath path) {
  switch (path) {
    case VectorPath::Baseline:
      return true;
    case VectorPath::Avx2:
      // Also valid before the runtime's own initialisation has run.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") != 0;
  }
  return false;
}

VectorPath defaultVectorPath() { return choice().path; }

std::string vectorPathSettingProblem() { return choice().problem; }

const char* vectorPathName(VectorPath path) {
  return path == VectorPath::Avx2 ? "avx2" : "baseline";
}
