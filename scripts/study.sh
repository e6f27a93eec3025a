#!/usr/bin/env bash
# A parameter study: fpmpc once for every combination of the listed values,
# the runs in parallel through GNU parallel, then one table and one figure.
#
# Usage: scripts/study.sh [OPTIONS] NAME=V1,V2,... [NAME=...] [-- FPMPC-OPTIONS]
#
# Each combination is one job, a line of DIR/jobs.txt:
#   study.sh --one DIR/runs/RUN FPMPC FPMPC-OPTIONS --set NAME=V ...
# which runs fpmpc with --output-dir DIR/runs/RUN, keeps its standard output
# and error there (stdout.txt, stderr.txt) and records its exit status and
# wall time in job.csv. DIR/runs.csv lists the runs and their values. When
# every job has ended, scripts/study-table.py writes DIR/study.csv (one row
# per run) and DIR/study.png (the totals against each parameter).
#
# Options:
#   -o, --output DIR  the study's folder (default: study)
#   -j, --jobs N      runs at a time (default: one per processor core)
#   --fpmpc PATH      the program (default: $FPMPC, else build/release/fpmpc)
#   --jobs-only       write DIR/jobs.txt and DIR/runs.csv and stop, for
#                     running the job list elsewhere (see README.md)
#   --collect         only build the table and the figure of DIR's runs
#   -h, --help        this text
#
# Before anything is launched, the parameter set of every combination is
# checked with fpmpc --print-config; a refused one stops the study.
#
# Exit status: 0 when every run succeeded, 1 when a run failed (its row in
# the table shows its status), 2 for a bad command line or a parameter set
# the program refuses.
set -uo pipefail

script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$script_dir")"

usage() {
  sed -n '2,/^set -uo/{/^set -uo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"
}

fail_usage() {
  echo "study.sh: $1 (see study.sh --help)" >&2
  exit 2
}

# One job: study.sh --one RUNDIR FPMPC ARGS...
run_one() {
  local dir="$1"
  shift
  mkdir -p "$dir" || exit 1
  local start end status
  start=$(date +%s%N)
  "$@" --output-dir "$dir" >"$dir/stdout.txt" 2>"$dir/stderr.txt"
  status=$?
  end=$(date +%s%N)
  printf 'exitStatus,wallSeconds\n%d,%s\n' "$status" \
    "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')" >"$dir/job.csv"
  exit "$status"
}

if [ "${1:-}" = "--one" ]; then
  shift
  [ $# -ge 2 ] || fail_usage "--one needs a run folder and a program"
  run_one "$@"
fi

out=study
jobs=
fpmpc="${FPMPC:-$root/build/release/fpmpc}"
mode=run
names=()
lists=()
passthrough=()
while [ $# -gt 0 ]; do
  case "$1" in
    -o | --output)
      [ $# -ge 2 ] || fail_usage "$1 needs a folder"
      out="$2"
      shift 2
      ;;
    -j | --jobs)
      [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || fail_usage "$1 needs a positive number"
      jobs="$2"
      shift 2
      ;;
    --fpmpc)
      [ $# -ge 2 ] || fail_usage "--fpmpc needs a path"
      fpmpc="$2"
      shift 2
      ;;
    --jobs-only)
      mode=plan
      shift
      ;;
    --collect)
      mode=collect
      shift
      ;;
    -h | --help)
      usage
      exit 0
      ;;
    --)
      shift
      passthrough=("$@")
      break
      ;;
    -*)
      fail_usage "unknown option $1"
      ;;
    *=*)
      name="${1%%=*}"
      list="${1#*=}"
      [[ "$name" =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || fail_usage "\"$name\" is not a parameter name"
      [[ "$list" =~ ^[^,/[:space:]\'\"]+(,[^,/[:space:]\'\"]+)*$ ]] ||
        fail_usage "$name: \"$list\" is not a comma-separated list of values"
      for known in "${names[@]}"; do
        [ "$known" != "$name" ] || fail_usage "$name is listed twice"
      done
      names+=("$name")
      lists+=("$list")
      shift
      ;;
    *)
      fail_usage "\"$1\" is neither an option nor NAME=V1,V2,..."
      ;;
  esac
done

for arg in "${passthrough[@]}"; do
  case "$arg" in
    --output-dir | --output-dir=*) fail_usage "the study chooses each run's --output-dir" ;;
  esac
done

collect() {
  /usr/bin/python3 "$script_dir/study-table.py" "$out"
}

if [ "$mode" = collect ]; then
  collect
  exit $?
fi

[ ${#names[@]} -gt 0 ] || fail_usage "no parameter list given"
case "$fpmpc" in
  /*) ;;
  *) fpmpc="$(pwd)/$fpmpc" ;;
esac
if [ ! -x "$fpmpc" ]; then
  echo "study.sh: no program at $fpmpc (build it: cmake --preset release &&" \
    "cmake --build --preset release --target fpmpc, or name it with --fpmpc)" >&2
  exit 2
fi

# Every combination, the first parameter varying slowest: each entry is a
# list of NAME=VALUE words separated by blanks (no value holds a blank).
combinations=("")
for i in "${!names[@]}"; do
  IFS=',' read -r -a values <<<"${lists[$i]}"
  next=()
  for c in "${combinations[@]}"; do
    for v in "${values[@]}"; do
      next+=("${c:+$c }${names[$i]}=$v")
    done
  done
  combinations=("${next[@]}")
done

# Every combination's parameter set is built and checked by the program
# (--print-config runs nothing and writes nothing) before anything is
# launched or written: a misspelt name or a value out of range stops the
# study with the program's first line about it.
for c in "${combinations[@]}"; do
  read -r -a pairs <<<"$c"
  check=("$fpmpc" "${passthrough[@]}")
  for p in "${pairs[@]}"; do
    check+=(--set "$p")
  done
  problem="$("${check[@]}" --print-config 2>&1 >/dev/null)"
  status=$?
  if [ $status -ne 0 ]; then
    problem="${problem%%$'\n'*}"
    problem="${problem#fpmpc: }"
    echo "study.sh: fpmpc refuses run ${c// /_}: ${problem:-exit status $status}" >&2
    exit 2
  fi
done

mkdir -p "$out" || exit 1
out="$(cd "$out" && pwd)"

{
  header=run
  for n in "${names[@]}"; do header+=",$n"; done
  echo "$header"
} >"$out/runs.csv"
: >"$out/jobs.txt"
for c in "${combinations[@]}"; do
  read -r -a pairs <<<"$c"
  run="$(
    IFS=_
    echo "${pairs[*]}"
  )"
  row="$run"
  command=("$script_dir/study.sh" --one "$out/runs/$run" "$fpmpc" "${passthrough[@]}")
  for p in "${pairs[@]}"; do
    row+=",${p#*=}"
    command+=(--set "$p")
  done
  echo "$row" >>"$out/runs.csv"
  line="$(printf '%q ' "${command[@]}")"
  echo "${line% }" >>"$out/jobs.txt"
done

count=${#combinations[@]}
if [ "$mode" = plan ]; then
  echo "study.sh: $count jobs in $out/jobs.txt, their values in $out/runs.csv"
  exit 0
fi

if ! command -v parallel >/dev/null 2>&1; then
  echo "study.sh: GNU parallel is missing (scripts/ensure-deps.sh installs it)" >&2
  exit 1
fi
echo "study.sh: $count runs in $out/runs/"
parallel_options=(--joblog "$out/joblog.tsv")
[ -z "$jobs" ] || parallel_options+=(--jobs "$jobs")
# A failed run is no reason to stop the others; the table reports it.
parallel "${parallel_options[@]}" <"$out/jobs.txt"
collect
