#!/usr/bin/env bash
# Builds the libFuzzer targets of the input readers (Clang, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for a fixed time, starting from
# its seed corpus in tests/fuzz/corpus/NAME. A crash, a sanitizer report, a
# hang (one input taking more than 10 s) or a finding of the target's own
# checks fails the script; the input is kept in build/fuzz/findings/.
# Usage: scripts/run-fuzzers.sh [seconds per target]   (60 by default)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${1:-60}"
scripts/ensure-deps.sh --with-clang
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
findings=build/fuzz/findings
mkdir -p "$findings"
status=0
for seeds in tests/fuzz/corpus/*/; do
  name="$(basename "$seeds")"
  # New inputs go to a scratch corpus; the seeds in the repository stay as
  # they are.
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  echo "fuzzing $name for ${seconds} s"
  if ! "build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -max_len=16384 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/$name-" \
      "$corpus" "$seeds" >"build/fuzz/$name.log" 2>&1; then
    tail -n 40 "build/fuzz/$name.log" >&2
    echo "fuzz_$name: finding, input kept in $findings" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units' "build/fuzz/$name.log" || true
  fi
done
exit $status
