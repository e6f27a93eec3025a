#!/usr/bin/env bash
# Builds the optimised program, runs the default example in results/ with
# only its progress line (on a terminal) and its summary, and draws its
# figures into results/figures/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/ensure-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target fpmpc
mkdir -p results
cd results
status=0
# --quiet: no optimizer lines; standard error on a terminal shows the
# progress line.
../build/release/fpmpc --quiet || status=$?
# The finished steps are drawn even when the run stopped early.
/usr/bin/python3 "$root/scripts/plot-results.py" "$root/results" || status=$((status == 0 ? 1 : status))
if [ -d "$root/results/figures" ]; then
  echo "The program: $root/build/release/fpmpc"
  echo "The figures: $root/results/figures/ (start with density.png)"
fi
exit $status
