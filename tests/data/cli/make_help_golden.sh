#!/bin/sh
# Regenerates help.golden from a built vesk: every command's short (-h) and long (--help) help.
# Review the diff by hand before committing: the golden file is the reference, not the build.
set -eu
vesk=${1:?usage: make_help_golden.sh path/to/vesk}
out=$(dirname "$0")/help.golden
: > "$out"
for words in "" classify embed models "models download" "models status" "models path" \
    "models prune" eval doctor taxonomy rules "rules init" "rules test" tags "tags bound" \
    "tags vectors" prompts "prompts bake" label; do
  for flag in -h --help; do
    printf '==> vesk %s\n' "$(echo "$words $flag" | sed 's/^ //')" >> "$out"
    # shellcheck disable=SC2086
    "$vesk" $words $flag >> "$out"
  done
done
printf '==> vesk help help\n' >> "$out"
"$vesk" help help >> "$out"
