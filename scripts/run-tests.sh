#!/usr/bin/env bash
# Builds the program and its tests with warnings as errors and runs every test.
# Usage: scripts/run-tests.sh [preset]   (dev by default; asan, clang)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
preset="${1:-dev}"
if [ "$preset" = clang ]; then
  scripts/ensure-deps.sh --with-clang
else
  scripts/ensure-deps.sh
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
