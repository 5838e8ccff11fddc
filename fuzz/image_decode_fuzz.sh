#!/usr/bin/env bash
# Builds the image decoding fuzz target with clang (libFuzzer, ASan, UBSan) outside the CMake
# build and runs it on a copy of the image fixtures.
#   fuzz/image_decode_fuzz.sh [seconds]      (default 180)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$here/build/fuzz"
mkdir -p "$out/corpus-image"
seconds=${1:-180}

srcs=(fuzz/image_decode_fuzz.cpp src/base/image_decode.cpp src/base/image_probe.cpp
      src/base/image_stb.cpp src/base/image_own.cpp src/base/image_libs.cpp src/base/image_ops.cpp
      src/base/exif.cpp src/image_hints/image_hints.cpp src/fusion/vote.cpp)
cd "$here"
# shellcheck disable=SC2046
clang++ -std=c++20 -O1 -g -ffp-contract=off -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -Isrc $(pkg-config --cflags stb libwebp libwebpdemux libtiff-4 OpenEXR) \
  "${srcs[@]}" -o "$out/image_decode_fuzz" \
  $(pkg-config --libs stb libwebp libwebpdemux libtiff-4 OpenEXR)

cp -n tests/data/images/* "$out/corpus-image/" 2>/dev/null || true
rm -f "$out/corpus-image/README.md"
cd "$out"
# Standard error of the target is kept apart so library chatter would show up in it.
./image_decode_fuzz -max_total_time="$seconds" -rss_limit_mb=2560 -max_len=65536 -timeout=10 \
  -print_final_stats=1 corpus-image "${@:2}"
