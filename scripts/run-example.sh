#!/usr/bin/env bash
# Builds the optimised program, runs the default example in results/ and
# draws its figures into results/figures/.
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
# The finished steps are drawn even when the run stopped early.
/usr/bin/python3 "$root/scripts/plot-results.py" "$root/results" || status=$((status == 0 ? 1 : status))
exit $status
