/*
 * Provides one shared silent sink, created on first use.
 */
#include "common/progresssink.h"

ProgressSink& ProgressSink::none() {
  static ProgressSink sink;
  return sink;
}
