#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan: a CMake build of its own in which each
# target links the library of the layer it exercises.
#   fuzz/build.sh [out-dir]   (default: build/fuzz)
# Run one:  build/fuzz/zip_fuzz build/fuzz/corpus/zip fuzz/seeds/zip tests/data/files -max_total_time=180
# (new inputs go to the first folder, under build/; fuzz/seeds/NAME holds each target's small
# seeds and the inputs of past findings, which the tests replay on every run)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-"$here/build/fuzz"}
"$here/scripts/setup" --tests
# clang's fuzzer runtime is only needed here, so the project's setup (which installs clang for
# the tests' lock-annotation check) leaves it out.
if ! command -v clang++ >/dev/null || ! dpkg-query -W libclang-rt-14-dev >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q clang libclang-rt-14-dev >/dev/null \
    || { echo "fuzz: could not install clang and libclang-rt-14-dev" >&2; exit 1; }
fi
cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_FUZZ=ON >/dev/null
# The targets are the ones CMakeLists.txt lists (VESK_FUZZ_TARGETS); each gets a corpus folder.
cmake --build "$out" --target vesk_fuzzers
for program in "$out"/*_fuzz; do
  t=$(basename "$program" _fuzz)
  mkdir -p "$out/corpus/$t"
done
echo "fuzz targets in $out"
