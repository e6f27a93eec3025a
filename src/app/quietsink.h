#pragma once

#include "common/progresssink.h"

// The progress of a run with --quiet: no event reaches the terminal.
class QuietSink final : public ProgressSink {};
