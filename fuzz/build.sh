#!/usr/bin/env bash
# Builds the libFuzzer targets of the file-handling code with clang, ASan and UBSan, outside the
# normal CMake build. Usage: fuzz/build.sh [out-dir]   (default: build/fuzz)
# Run one:  build/fuzz/zip_fuzz build/fuzz/corpus/zip tests/data/files -max_total_time=180
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-"$here/build/fuzz"}
mkdir -p "$out"
# clang and its fuzzer runtime are only needed here, so the project's setup leaves them out.
if ! command -v clang++ >/dev/null || ! dpkg-query -W libclang-rt-14-dev >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q clang libclang-rt-14-dev >/dev/null \
    || { echo "fuzz: could not install clang and libclang-rt-14-dev" >&2; exit 1; }
fi

flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -ffp-contract=off -I"$here/src")
libs=$(pkg-config --cflags --libs re2 icu-uc zlib libzstd poppler-cpp)
sources=(src/base/magic.cpp src/base/zip.cpp src/base/regex.cpp src/base/utf8.cpp src/base/unicode.cpp
         src/fusion/vote.cpp
         src/filekind/filekind.cpp src/extract/text_cleanup.cpp src/extract/html.cpp
         src/extract/office.cpp src/extract/pdf.cpp)

objs=()
for s in "${sources[@]}"; do
  o="$out/$(echo "$s" | tr / _).o"
  if [ ! -e "$o" ] || [ "$here/$s" -nt "$o" ]; then
    clang++ "${flags[@]}" $(pkg-config --cflags re2 icu-uc poppler-cpp) -c "$here/$s" -o "$o"
  fi
  objs+=("$o")
done
for t in sniff zip extract pdf; do
  clang++ "${flags[@]}" -fsanitize=fuzzer "$here/fuzz/${t}_fuzz.cpp" "${objs[@]}" $libs -lbz2 \
    -o "$out/${t}_fuzz"
  mkdir -p "$out/corpus/$t"
done
echo "fuzz targets in $out"
