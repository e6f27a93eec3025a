#include "common/vectorpath.h"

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

VectorPath detectedVectorPath() {
  static const VectorPath detected =
      vectorPathSupported(VectorPath::Avx2) ? VectorPath::Avx2 : VectorPath::Baseline;
  return detected;
}

const char* vectorPathName(VectorPath path) {
  return path == VectorPath::Avx2 ? "avx2" : "baseline";
}
