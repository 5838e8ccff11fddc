# The folder of mixed files both folder benchmarks classify (sourced, not run): documents,
# archives, images, texts and broken files of the test data.
#
#   lay_mixed_folder <root> <dir> <copies>   copies the set into <dir>, names kept unique
#
# The decompression bomb is left out: reading its member up to the 64 MiB bound takes over a
# second by design and would be the whole measurement.
lay_mixed_folder() {
  local root="$1" dir="$2" copies="$3" n=0 c f
  local sources=(
    "$root"/tests/data/files/*.{pdf,docx,xlsx,pptx,doc,xls,odt,epub,zip,html}
    "$root"/tests/data/images/*.{png,jpg,gif,webp,tif,bmp,ico,qoi,tga,pbm,pgm,ppm,pam,hdr,exr,dds,ff}
    "$root"/tests/data/e2e/files/*
    "$root"/tests/corpus/files/*
    "$root"/tests/corpus/images/*
    "$root"/tests/corpus/text/*/*
  )
  mkdir -p "$dir"
  for ((c = 0; c < copies; c++)); do
    for f in "${sources[@]}"; do
      [[ -f "$f" && "$(basename "$f")" != bomb.* ]] || continue
      n=$((n + 1))
      cp "$f" "$dir/$(printf '%05d' "$n")-$(basename "$f")"
    done
  done
}

# A folder of real files of this machine (sourced, not run): documentation (copyright notices,
# compressed change logs, HTML, PDF), pictures and icons, configuration files. Up to <count>
# regular files of at most 8 MB, taken evenly from the sorted lists so that a machine gives the
# same folder every time.
#
#   lay_real_folder <dir> <count>
lay_real_folder() {
  local dir="$1" count="$2" n=0 f
  local lists=()
  mkdir -p "$dir"
  local groups=(
    "/usr/share/doc -type f"
    "/usr/share/pixmaps /usr/share/icons /usr/share/images /usr/share/backgrounds /usr/share/wallpapers -type f"
    "/etc -type f"
    "/usr/share -type f -iname *.pdf"
  )
  local per=$((count / ${#groups[@]})) g all step i
  for g in "${groups[@]}"; do
    # shellcheck disable=SC2086
    mapfile -t all < <(find $g -size -8M -readable 2>/dev/null | LC_ALL=C sort)
    [[ ${#all[@]} -gt 0 ]] || continue
    step=$(( (${#all[@]} + per - 1) / per ))
    [[ $step -ge 1 ]] || step=1
    for ((i = 0; i < ${#all[@]}; i += step)); do
      f="${all[$i]}"
      [[ -f "$f" && ! -L "$f" ]] || continue
      n=$((n + 1))
      cp "$f" "$dir/$(printf '%05d' "$n")-$(basename "$f")" 2>/dev/null || n=$((n - 1))
    done
  done
}
