#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan: a CMake build of its own in which each
# target links the library of the layer it exercises.
#   fuzz/build.sh [out-dir]   (default: build/fuzz)
# Run one:  build/fuzz/zip_fuzz build/fuzz/corpus/zip fuzz/seeds/zip tests/data/files -max_total_time=180
# (new inputs go to the first folder, under build/; fuzz/seeds/zip holds inputs an earlier run
# found, kept as seeds)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-"$here/build/fuzz"}
"$here/scripts/setup"
# clang and its fuzzer runtime are only needed here, so the project's setup leaves them out.
if ! command -v clang++ >/dev/null || ! dpkg-query -W libclang-rt-14-dev >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q clang libclang-rt-14-dev >/dev/null \
    || { echo "fuzz: could not install clang and libclang-rt-14-dev" >&2; exit 1; }
fi
cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_FUZZ=ON >/dev/null
cmake --build "$out" --target sniff_fuzz zip_fuzz extract_fuzz pdf_fuzz image_decode_fuzz
for t in sniff zip extract pdf; do mkdir -p "$out/corpus/$t"; done
echo "fuzz targets in $out"
