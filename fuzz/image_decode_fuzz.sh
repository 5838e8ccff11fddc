#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/build.sh) and runs the image decoding one on a copy of the image
# fixtures.
#   fuzz/image_decode_fuzz.sh [seconds]      (default 180)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$here/build/fuzz"
mkdir -p "$out/corpus-image"
seconds=${1:-180}

"$here/fuzz/build.sh" "$out" >/dev/null
cd "$here"
cp -n tests/data/images/* "$out/corpus-image/" 2>/dev/null || true
rm -f "$out/corpus-image/README.md"
cd "$out"
# Standard error of the target is kept apart so library chatter would show up in it.
./image_decode_fuzz -max_total_time="$seconds" -rss_limit_mb=2560 -max_len=65536 -timeout=10 \
  -print_final_stats=1 corpus-image "${@:2}"
