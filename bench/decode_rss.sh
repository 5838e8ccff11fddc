#!/usr/bin/env bash
# Classifies each picture of a folder with the deterministic stages only (decoding and the
# image hints) and prints one line per file: its name, its size in bytes, whether it was
# undecodable (1) or not (0), and the process's peak memory in KiB.
#   bench/decode_rss.sh VESK DIR > out.tsv        (the pictures: bench/real_pictures.py)
set -euo pipefail
vesk=$1
dir=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
for f in "$dir"/*; do
  case $f in *.part) continue ;; esac
  out=$(KELVO_VESK_HOME=$home /usr/bin/time -f "rss %M" "$vesk" classify --no-ml --offline "$f" 2>&1) || true
  failed=0
  case $out in *image_decode_failed*) failed=1 ;; esac
  rss=$(printf '%s\n' "$out" | sed -n 's/^rss //p' | tail -1)
  printf '%s\t%s\t%s\t%s\n' "$(basename "$f")" "$(stat -c %s "$f")" "$failed" "$rss"
done
