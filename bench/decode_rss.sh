#!/usr/bin/env bash
# Classifies each picture of a folder with the deterministic stages only (decoding and the
# image hints) and prints one line per file: its name, its size in bytes, whether it was
# undecodable (1) or not (0), and the process's peak memory in KiB.
#   bench/decode_rss.sh VESK DIR [JOBS] > out.tsv   (the pictures: bench/real_pictures.py;
#                                                    JOBS files at a time, 1 by default)
set -euo pipefail
if [ "$1" = --one ]; then
  vesk=$2 f=$3
  out=$(KELVO_VESK_HOME=$VESK_RSS_HOME /usr/bin/time -f "rss %M" "$vesk" classify --no-ml --offline "$f" 2>&1) || true
  failed=0
  case $out in *image_decode_failed*) failed=1 ;; esac
  rss=$(printf '%s\n' "$out" | sed -n 's/^rss //p' | tail -1)
  printf '%s\t%s\t%s\t%s\n' "$(basename "$f")" "$(stat -c %s "$f")" "$failed" "$rss"
  exit 0
fi
vesk=$1 dir=$2 jobs=${3:-1}
VESK_RSS_HOME=$(mktemp -d)
export VESK_RSS_HOME
trap 'rm -rf "$VESK_RSS_HOME"' EXIT
find "$dir" -maxdepth 1 -type f ! -name '*.part' -print0 | sort -z |
  xargs -0 -P "$jobs" -n 1 "$0" --one "$vesk"
