#!/usr/bin/env bash
# Builds the optimised program and runs the default example in results/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/ensure-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target fpmpc
mkdir -p results
cd results
status=0
../build/release/fpmpc || status=$?
echo "Result files are in $root/results"
exit $status
