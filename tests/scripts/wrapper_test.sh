#!/usr/bin/env bash
# The ./vesk wrapper, run in a scratch tree whose set-up, CMake and program are stand-ins: it is
# found through a symbolic link, runs a program that is up to date without building or starting
# any other program, sees every kind of change to what the build reads, announces and counts a
# rebuild, and shows the build log when the build fails.
set -euo pipefail
wrapper=$(readlink -f "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
passes=0
check() {  # name, condition
  if eval "$2"; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAILED: $1"; fails=$((fails + 1)); fi
}

tree=$tmp/tree
mkdir -p "$tree"/{scripts,src/sub,assets,cmake,build/release,.deps,bin} "$tmp/elsewhere"
cp "$wrapper" "$tree/vesk"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/setup"
touch "$tree/CMakeLists.txt" "$tree/src/a.cpp" "$tree/src/sub/b.cpp" "$tree/src/sub/.c.h" \
  "$tree/assets/p.json" "$tree/cmake/m.cmake" "$tree/build/release/build.ninja"
# The program: prints its arguments.
printf '#!/bin/sh\necho "program: $*"\n' >"$tree/build/release/vesk"
# CMake: the build steps of $FAKE_STEPS, failing when FAKE_FAIL is set.
cat >"$tree/bin/cmake" <<'SH'
#!/bin/sh
n=${FAKE_STEPS:-0}; i=1
while [ "$i" -le "$n" ]; do echo "[$i/$n] Building CXX object x$i.o"; i=$((i + 1)); done
if [ -n "${FAKE_FAIL:-}" ]; then echo "x.cpp:1:2: error: deliberate"; exit 1; fi
exit 0
SH
# Helpers the old wrapper started on every run: each notes its name in $tmp/started.
mkdir "$tmp/helpers"
for tool in find readlink realpath dirname stat; do
  real=$(command -v "$tool")
  printf '#!/bin/sh\necho %s >>"%s/started"\nexec %s "$@"\n' "$tool" "$tmp" "$real" >"$tmp/helpers/$tool"
  chmod +x "$tmp/helpers/$tool"
done
chmod +x "$tree/vesk" "$tree/scripts/setup" "$tree/build/release/vesk" "$tree/bin/cmake"
# Up to date: the set-up's stamp and the program are newer than everything the build reads.
up_to_date() {
  find "$tree"/{scripts/setup,CMakeLists.txt,src,assets,cmake} -exec touch -h -d '-2 minutes' {} +
  touch -d '-1 minute' "$tree/build/release/vesk"
  touch "$tree/.deps/.setup-complete"
}
up_to_date
ln -s "$tree/vesk" "$tmp/elsewhere/vesk"
export PATH="$tmp/helpers:$tree/bin:$PATH"

out=$(cd / && "$tmp/elsewhere/vesk" --version 2>"$tmp/err") || true
check "a link on PATH runs the tree's program" '[ "$out" = "program: --version" ] && [ ! -s "$tmp/err" ]'
check "a link is resolved by one readlink" '[ "$(cat "$tmp/started")" = readlink ]'
rm -f "$tmp/started"
out=$(cd "$tree" && ./vesk a 2>"$tmp/err" && cd src && bash ../vesk b 2>>"$tmp/err") || true
both=$'program: a\nprogram: b'
check "run from its own tree, it starts no other program" \
  '[ "$out" = "$both" ] && [ ! -s "$tmp/err" ] && [ ! -e "$tmp/started" ]'

# Each change to what the build reads is seen, even one that leaves the changed file's own time
# older than the program.
changes=(
  "touch '$tree/src/a.cpp'"
  "touch '$tree/src/sub/b.cpp'"
  "touch '$tree/src/sub/.c.h'"
  "touch '$tree/assets/p.json'"
  "touch '$tree/cmake/m.cmake'"
  "touch '$tree/CMakeLists.txt'"
  "touch -d '-5 minutes' '$tree/src/sub/new.cpp'"
  "rm '$tree/src/sub/b.cpp'"
  "mv '$tree/src/a.cpp' '$tree/src/moved.cpp'"
  "mkdir '$tree/src/newdir'"
)
for change in "${changes[@]}"; do
  up_to_date
  eval "$change"
  out=$(cd / && FAKE_STEPS=1 "$tmp/elsewhere/vesk" x 2>"$tmp/err") || true
  check "a change is rebuilt: $change" \
    '[ "$out" = "program: x" ] && grep -q "^vesk: rebuilding the program" "$tmp/err"'
done
up_to_date
out=$(cd / && FAKE_STEPS=1 "$tmp/elsewhere/vesk" x 2>"$tmp/err") || true
check "no change, no build" '[ "$out" = "program: x" ] && [ ! -s "$tmp/err" ]'

touch "$tree/src/a.cpp"
out=$(cd / && FAKE_STEPS=3 "$tmp/elsewhere/vesk" x 2>"$tmp/err") || true
check "a rebuild runs the program after it" '[ "$out" = "program: x" ]'
check "a rebuild is announced" 'grep -q "^vesk: rebuilding the program after a change (log: " "$tmp/err"'
check "a rebuild says when it is done" '[ "$(tail -n 1 "$tmp/err")" = "vesk: build done" ]'
check "the build steps go to the log" 'grep -q "^\[3/3\]" "$tree/build/release/build.log"'

touch "$tree/src/a.cpp"
out=$(cd / && FAKE_STEPS=0 "$tmp/elsewhere/vesk" y 2>"$tmp/err") || true
check "nothing to rebuild prints nothing" '[ "$out" = "program: y" ] && [ ! -s "$tmp/err" ]'

touch "$tree/src/a.cpp"
status=0
out=$(cd / && FAKE_STEPS=2 FAKE_FAIL=1 "$tmp/elsewhere/vesk" z 2>"$tmp/err") || status=$?
check "a failed build ends with status 1" '[ "$status" = 1 ] && [ -z "$out" ]'
check "a failed build shows its log" 'grep -q "error: deliberate" "$tmp/err"'
check "a failed build is not called done" '! grep -q "build done" "$tmp/err"'

echo "$passes passed, $fails failed"
[ "$fails" = 0 ]
