#!/bin/bash
# Start-up and per-file cost of one-shot runs, measured as whole processes side by side in one
# run: for each command the median wall time and the median processor time (user + system) of
# several runs (on a busy machine the processor time is the steadier figure), the instructions
# of one run, files per second for the folder; then the Stage A rate on the 1 MB mixed document
# when the benchmark is built.
#
# Usage: bench/startup.sh [vesk binary] [runs] [copies of the fixture set]
#
# Instructions come from `perf stat` or, where perf cannot count, from callgrind (short
# commands only). For the profile of a run: `valgrind --tool=callgrind <command>`, then
# `callgrind_annotate --inclusive=yes callgrind.out.<pid>`.
#
# Build: cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=OFF
#        cmake --build build/release
# Stage A (optional): the README's benchmark build, build/bench/stage_a_bench.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
vesk="${1:-$root/build/release/vesk}"
runs="${2:-11}"
copies="${3:-4}"
stage_a="${VESK_STAGE_A_BENCH:-$root/build/bench/stage_a_bench}"

if [[ ! -x "$vesk" ]]; then
  echo "no vesk binary at $vesk (build first or pass its path)" >&2
  exit 1
fi

work="$(mktemp -d /tmp/vesk-startup-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/items" "$work/home"
export KELVO_VESK_HOME="$work/home"

# The folder: the mixed files of bench/mixed_folder.sh, copied a few times.
source "$here/mixed_folder.sh"
lay_mixed_folder "$root" "$work/items" "$copies"
files=("$work"/items/*)

# Instructions are counted with perf when it can, else (for the short commands) under
# callgrind, which also gives the profile of where they go.
counter=none
if command -v perf >/dev/null 2>&1 &&
   perf stat -x, -e instructions:u true 2>&1 >/dev/null | grep -q '^[0-9]'; then
  counter=perf
elif command -v valgrind >/dev/null 2>&1; then
  counter=callgrind
fi

# Millions of user-space instructions of one run, or "-". $2: whether the run is short.
instructions() {
  local short="$1"
  shift
  case "$counter" in
    perf)
      perf stat -x, -e instructions:u "$@" 2>&1 >/dev/null |
        awk -F, '/instructions/ { printf "%.1f", $1 / 1e6 }' ;;
    callgrind)
      if [[ "$short" -eq 1 ]]; then
        valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" 2>&1 >/dev/null |
          awk '/Collected :/ { printf "%.1f", $NF / 1e6 }'
      else
        echo "-"
      fi ;;
    *) echo "-" ;;
  esac
}

# One row: label, then the median wall and processor times over `runs`, the instructions, and
# files per second (from the wall time) when a count is given.
row() {
  local label="$1" count="$2"
  shift 2
  local wall cpu ins rate=""
  read -r wall cpu < <(python3 "$here/process_times.py" "$runs" "$@")
  ins=$(instructions "$([[ "$count" -gt 0 ]] && echo 0 || echo 1)" "$@")
  if [[ "$count" -gt 0 ]]; then
    rate=$(awk -v n="$count" -v t="$wall" 'BEGIN { printf "%7.0f files/s", n / (t / 1000) }')
  fi
  printf '  %-42s %9.2f ms %9.2f ms %9s  %s\n' "$label" "$wall" "$cpu" "$ins" "$rate"
}

echo "vesk: $vesk ($runs runs each; load average $(cut -d' ' -f1-3 /proc/loadavg))"
printf '  %-42s %12s %12s %9s\n' "" "median wall" "median CPU" "M instr"
row "vesk --version" 0 "$vesk" --version
row "vesk --help" 0 "$vesk" --help
row "vesk classify --no-ml --offline --text hi" 0 "$vesk" classify --no-ml --offline --text hi
read -r wall cpu < <(python3 "$here/process_times.py" --first-reply "$runs" '{"text":"hi"}' \
  "$vesk" classify --serve --no-ml --offline)
printf '  %-42s %9.2f ms %9.2f ms\n' "classify --serve: first reply from start" "$wall" "$cpu"

echo "folder: ${#files[@]} files ($copies copies of the mixed files of bench/mixed_folder.sh)"
row "vesk classify --no-ml --offline --compact" "${#files[@]}" \
  "$vesk" classify --no-ml --offline --compact "${files[@]}"
# The default speed runs below normal priority: on a busy machine its wall time includes waiting
# for a core that `file` gets first.
row "  the same with --speed fast" "${#files[@]}" \
  "$vesk" classify --no-ml --offline --compact --speed fast "${files[@]}"
if command -v file >/dev/null 2>&1; then
  row "file --mime-type" "${#files[@]}" file --mime-type "${files[@]}"
else
  echo "  file(1) is not available: comparison skipped"
fi

if [[ -x "$stage_a" ]]; then
  echo "Stage A, 1 MB mixed document ($stage_a):"
  "$stage_a" --benchmark_filter=BM_MixedDocument --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true 2>/dev/null |
    awk '$1 ~ /_median$/ { for (i = 1; i <= NF; i++) if ($i ~ /^bytes_per_second=/) print "  median " substr($i, 18) }'
else
  echo "Stage A: no benchmark at $stage_a (build it as the README says)"
fi
