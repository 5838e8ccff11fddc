#!/bin/bash
# One-shot classification of a folder of mixed files with the deterministic stages only, side
# by side in the same run with `file --mime-type` over the same files: wall time of each (best of
# several runs), files per second, and the ratio.
#
# Usage: bench/classify_vs_file.sh [vesk binary] [copies of the fixture set | real] [runs]
#
# With `real` in place of a count, the folder is some 300 real files of this machine
# (lay_real_folder in bench/mixed_folder.sh: documentation, pictures, configuration, PDFs).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
vesk="${1:-$root/build/release/vesk}"
copies="${2:-10}"
runs="${3:-3}"

if [[ ! -x "$vesk" ]]; then
  echo "no vesk binary at $vesk (build first or pass its path)" >&2
  exit 1
fi

have_file=1
if ! command -v file >/dev/null 2>&1; then
  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null 2>&1; then
    echo "installing file(1) for the comparison..." >&2
    apt-get install -y -qq file >/dev/null 2>&1 || true
  fi
  command -v file >/dev/null 2>&1 || have_file=0
fi

work="$(mktemp -d /tmp/vesk-vs-file-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/items" "$work/home"

source "$here/mixed_folder.sh"
if [[ "$copies" == real ]]; then
  echo "laying out real files of this machine in $work/items" >&2
  lay_real_folder "$work/items" 400
else
  echo "laying out $copies copies of the mixed fixture set in $work/items" >&2
  lay_mixed_folder "$root" "$work/items" "$copies"
fi
files=("$work"/items/*)
bytes=$(cat "${files[@]}" | wc -c)

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

# Best wall time of `runs` runs of a command, in seconds; the last run's output in $work/out.
# Each run's time goes to standard error as it ends, so a long measurement shows it is alive.
best_of() {
  local best="" start end t
  for ((r = 0; r < runs; r++)); do
    start=$(date +%s.%N)
    "$@" >"$work/out" 2>"$work/err"
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    printf '  run %d/%d of %s: %.3f s\n' $((r + 1)) "$runs" "${1##*/}" "$t" >&2
    if [[ -z "$best" ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

export KELVO_VESK_HOME="$work/home"
vesk_s=$(best_of "$vesk" classify --no-ml --compact "${files[@]}")
records=$(wc -l <"$work/out")
if [[ "$records" -ne "${#files[@]}" ]]; then
  echo "vesk printed $records records for ${#files[@]} files" >&2
  head -c 2000 "$work/err" >&2
  exit 1
fi
vesk_rss=$( { /usr/bin/time -f '%M' "$vesk" classify --no-ml --compact "${files[@]}" >/dev/null; } 2>&1 | tail -n 1)

if [[ "$copies" == real ]]; then
  printf 'folder: %d real files of this machine, %.1f MB\n' "${#files[@]}" "$(calc "$bytes / 1000000")"
else
  printf 'folder: %d files (%d copies of %d fixtures), %.1f MB\n' "${#files[@]}" "$copies" \
    $((${#files[@]} / copies)) "$(calc "$bytes / 1000000")"
fi
printf '  vesk classify --no-ml --compact  %8.3f s  %8.0f files/s  peak RSS %d KiB\n' "$vesk_s" \
  "$(calc "${#files[@]} / $vesk_s")" "$vesk_rss"

if [[ $have_file -eq 1 ]]; then
  file_s=$(best_of file --mime-type "${files[@]}")
  printf '  file --mime-type                  %8.3f s  %8.0f files/s\n' "$file_s" \
    "$(calc "${#files[@]} / $file_s")"
  printf '  ratio vesk / file: %.2f\n' "$(calc "$vesk_s / $file_s")"
else
  echo "  file(1) is not available: comparison skipped"
fi
