#!/usr/bin/env bash
# Side-by-side timings of this tokenizer and the reference library (npm `tokenizers`), one core:
# load time of each tokenizer file, encode throughput on 10,000 short clipboard-like texts and on
# 200 texts of 8,000 bytes drawn from the test corpus.
#   bench/tokenizer_vs_reference.sh [BUILD_DIR]    (BUILD_DIR configured with -DVESK_BUILD_BENCH=ON)
# Needs node and network access to npm the first time (the reference goes to a temporary folder).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$here/build/bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target tokenizer_bench >/dev/null
npm install --silent --no-save --prefix "$work/ref" tokenizers@0.23.2 >/dev/null

python3 - "$here/tests/data/tokenizer/corpus.json" "$work" <<'PY'
import json, random, sys
rng = random.Random(5)
corpus = json.load(open(sys.argv[1]))[:2600]
short = [corpus[rng.randrange(len(corpus))] for _ in range(10000)]
long = []
for _ in range(200):
    s = ""
    while len(s.encode()) < 8000:
        s += corpus[rng.randrange(len(corpus))] + " "
    long.append(s.encode()[:8000].decode("utf-8", "ignore"))
json.dump(short, open(sys.argv[2] + "/short.json", "w"), ensure_ascii=False)
json.dump(long, open(sys.argv[2] + "/long.json", "w"), ensure_ascii=False)
PY

export RAYON_NUM_THREADS=1 TOKENIZERS_PARALLELISM=false
for name in gemma3 qwen3; do
  file=$here/.deps/tokenizers/$name/tokenizer.json
  [ -f "$file" ] || { echo "$file is absent (run scripts/setup --tests)" >&2; continue; }
  echo "== $name: vesk"
  taskset -c 0 "$build/tokenizer_bench" "$file" "$work/short.json" "$work/long.json" | sed "s|$work/||"
  echo "== $name: reference"
  NODE_PATH=$work/ref/node_modules taskset -c 0 node "$here/tools/tokenizer_expect/bench.js" \
    "$file" "$work/short.json" "$work/long.json" | sed "s|$work/||"
done
