#!/usr/bin/env bash
# Builds the optimised program, runs the default example in results/ with
# only its summary on the terminal, and draws its figures into
# results/figures/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/ensure-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target fpmpc
mkdir -p results
cd results
status=0
../build/release/fpmpc --quiet || status=$?
# The finished steps are drawn even when the run stopped early.
/usr/bin/python3 "$root/scripts/plot-results.py" "$root/results" || status=$((status == 0 ? 1 : status))
if [ -d "$root/results/figures" ]; then
  echo "The program: $root/build/release/fpmpc"
  echo "The figures: $root/results/figures/ (start with density.png)"
fi
exit $status
