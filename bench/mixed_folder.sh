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
