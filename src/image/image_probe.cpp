// Header readers: each format's declared dimensions, read without touching pixel data.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "image/image_internal.h"

namespace vesk::image::detail {

namespace {

ImageInfo info(ImageFormat f, uint64_t w, uint64_t h) {
  // Dimensions beyond 32 bits are clamped; they fail the pixel cap anyway.
  auto clamp32 = [](uint64_t v) { return uint32_t(v > 0xffffffffu ? 0xffffffffu : v); };
  return ImageInfo{f, clamp32(w), clamp32(h)};
}

tl::unexpected<std::string> truncated() { return Err("truncated header"); }

}  // namespace

Result<ImageInfo> probe_png(Bytes b) {
  if (b.size() < 24) return truncated();
  if (be32(b, 8) != 13 || std::memcmp(b.data() + 12, "IHDR", 4) != 0)
    return Err("missing IHDR chunk");
  return info(ImageFormat::Png, be32(b, 16), be32(b, 20));
}

// Walks from marker to marker after the two-byte SOI, skipping each segment by its length until a
// frame header turns up. Every round moves p forward, and a skip past the end is caught by the
// next bounds check, so the loop ends on any input.
Result<ImageInfo> probe_jpeg(Bytes b) {
  size_t p = 2;
  while (true) {
    while (p < b.size() && b[p] != 0xff) ++p;  // tolerate stray bytes between segments
    while (p < b.size() && b[p] == 0xff) ++p;
    if (p >= b.size()) return truncated();
    uint8_t m = b[p++];
    if (m == 0x01 || (m >= 0xd0 && m <= 0xd8)) continue;  // stand-alone markers
    if (m == 0xd9 || m == 0xda) return Err("no frame header before the scan");
    if (p + 2 > b.size()) return truncated();
    // The length counts its own two bytes, so a value below 2 cannot be right, and adding it to p
    // lands just past the segment.
    size_t len = be16(b, p);
    if (len < 2) return Err("bad segment length");
    // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding tables), whose segments hold no dimensions.
    bool sof = m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
    if (sof) {
      if (len < 8 || p + 7 > b.size()) return truncated();
      return info(ImageFormat::Jpeg, be16(b, p + 5), be16(b, p + 3));
    }
    p += len;
  }
}

std::optional<GifRect> gif_first_frame(Bytes b) {
  if (b.size() < 13) return std::nullopt;
  size_t p = 13;
  // The low three bits of the flags give the global palette's size as 2^(n + 1) entries of 3
  // bytes: for n = 7 that is 3 << 8 = 768 bytes, so the blocks start at 781.
  if (b[10] & 0x80) p += 3u << ((b[10] & 7) + 1);
  while (p < b.size()) {
    const uint8_t kind = b[p++];
    if (kind == 0x2c) {
      if (p + 8 > b.size()) return std::nullopt;
      return GifRect{le16(b, p), le16(b, p + 2), le16(b, p + 4), le16(b, p + 6)};
    }
    if (kind != 0x21) return std::nullopt;
    ++p;  // the extension's label, then its sub-blocks
    while (p < b.size() && b[p] != 0) p += size_t(b[p]) + 1;
    ++p;
  }
  return std::nullopt;
}

Result<ImageInfo> probe_gif(Bytes b) {
  if (b.size() < 13) return truncated();
  uint64_t w = le16(b, 6), h = le16(b, 8);
  // A first frame may reach beyond the logical screen, so the size is grown to hold both: a
  // 100-wide screen with a frame at left 20 and 120 wide gives 140. Without a readable frame the
  // screen size stands.
  if (auto frame = gif_first_frame(b)) {
    w = std::max(w, frame->left + frame->width);
    h = std::max(h, frame->top + frame->height);
  }
  return info(ImageFormat::Gif, w, h);
}

Result<ImageInfo> probe_webp(Bytes b) {
  return webp_canvas(b);
}

Result<TiffHeader> tiff_header(Bytes b) {
  if (b.size() < 8) return truncated();
  bool le = b[0] == 'I';
  auto u16 = [&](size_t at) { return le ? le16(b, at) : be16(b, at); };
  auto u32 = [&](size_t at) { return le ? le32(b, at) : be32(b, at); };
  auto u64 = [&](size_t at) {
    // The first word in the file is the low half in little-endian data and the high half in
    // big-endian data, so lo and hi swap roles in the second case.
    uint64_t lo = u32(at), hi = u32(at + 4);
    return le ? (hi << 32 | lo) : (lo << 32 | hi);
  };
  bool big = u16(2) == 43;
  uint64_t ifd;
  size_t count_size, entry_size;
  if (big) {
    if (b.size() < 16) return truncated();
    ifd = u64(8);
    count_size = 8;
    entry_size = 20;
  } else {
    ifd = u32(4);
    count_size = 2;
    entry_size = 12;
  }
  if (ifd > b.size() || b.size() - ifd < count_size) return truncated();
  uint64_t n = big ? u64(ifd) : u16(ifd);
  TiffHeader h;
  // n is whatever the file declares, but each entry is checked against the buffer, so a huge count
  // ends with an error at the first entry past the data.
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t e = ifd + count_size + i * entry_size;
    if (e > b.size() || b.size() - e < entry_size) return truncated();
    uint16_t tag = u16(e), type = u16(e + 2);
    if (tag != 256 && tag != 257 && tag != 258 && tag != 277) continue;
    size_t val = e + (big ? 12 : 8);
    if (tag == 258) {
      // One value per sample, all alike in the images read here: the first one, which sits in
      // the entry itself unless the values do not fit there.
      uint64_t count = big ? u64(e + 4) : u32(e + 4);
      if (type != 3) continue;
      // Three 16-bit samples take 6 bytes: too many for the 4-byte field of a classic entry, which
      // then holds an offset, but they fit in BigTIFF's 8. An offset outside the file leaves
      // bits_per_sample as it was and reading goes on.
      if (count * 2 > (big ? 8u : 4u)) {
        uint64_t at = big ? u64(val) : u32(val);
        if (at > b.size() || b.size() - at < 2) continue;
        val = size_t(at);
      }
      h.bits_per_sample = u16(val);
      continue;
    }
    uint64_t v;
    if (type == 3) v = u16(val);        // SHORT
    else if (type == 4) v = u32(val);   // LONG
    else if (type == 16 && big) v = u64(val);  // LONG8 (its 8 bytes fit only in BigTIFF entries)
    else if (tag == 277) continue;
    else return Err("bad dimension tag type");
    if (tag == 277) h.samples_per_pixel = v;
    else (tag == 256 ? h.width : h.height) = v;
  }
  if (h.width == 0 || h.height == 0) return Err("missing image dimensions");
  return h;
}

Result<ImageInfo> probe_tiff(Bytes b) {
  auto h = tiff_header(b);
  if (!h) return Err(h.error());
  return info(ImageFormat::Tiff, h->width, h->height);
}

Result<ImageInfo> probe_bmp(Bytes b) {
  if (b.size() < 26) return truncated();
  uint32_t hsz = le32(b, 14);
  if (hsz == 12) return info(ImageFormat::Bmp, le16(b, 18), le16(b, 20));
  if (hsz < 16 || b.size() < 26) return Err("bad header size");
  int32_t w = int32_t(le32(b, 18)), h = int32_t(le32(b, 22));
  // A negative height marks rows stored top-down, so -480 is reported as 480. INT32_MIN is refused
  // because std::abs has no positive int32_t to return for it.
  if (w <= 0 || h == 0 || h == INT32_MIN) return Err("bad dimensions");
  return info(ImageFormat::Bmp, uint64_t(w), uint64_t(std::abs(h)));
}

Result<ImageInfo> probe_ico(Bytes b) {
  auto entry = pick_ico_entry(b);
  if (!entry) return Err(entry.error());
  Bytes payload = b.subspan(entry->offset, entry->size);
  if (starts_with(payload, "\x89PNG\r\n\x1a\n", 8)) {
    auto png = probe_png(payload);
    if (!png) return png;
    return info(ImageFormat::Ico, png->width, png->height);
  }
  if (payload.size() < 16) return truncated();
  int32_t w = int32_t(le32(payload, 4)), h = int32_t(le32(payload, 8));
  // The bitmap's height covers the colour rows and the mask, so a 32-pixel icon stores 64. A
  // height of 1 would halve to 0 and is refused with the rest.
  if (w <= 0 || h <= 1) return Err("bad dimensions");
  return info(ImageFormat::Ico, uint64_t(w), uint64_t(h / 2));
}

Result<ImageInfo> probe_tga(Bytes b) {
  if (b.size() < 18) return truncated();
  uint8_t cmap = b[1], type = b[2], bpp = b[16];
  bool mapped = type == 1 || type == 9;
  bool known = mapped || type == 2 || type == 3 || type == 10 || type == 11;
  // TGA has no signature at its start, so the header fields must be plausible together: a type
  // among the six listed, and a colour map present for the mapped ones. The other types may carry
  // one too.
  if (!known || cmap > 1 || (mapped && cmap != 1)) return Err("not a TGA header");
  if (mapped) {
    uint8_t cdepth = b[7];
    if (bpp != 8 && bpp != 16) return Err("not a TGA header");
    if (cdepth != 15 && cdepth != 16 && cdepth != 24 && cdepth != 32) return Err("not a TGA header");
  } else if (type == 3 || type == 11) {
    if (bpp != 8 && bpp != 16) return Err("not a TGA header");
  } else if (bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32) {
    return Err("not a TGA header");
  }
  uint16_t w = le16(b, 12), h = le16(b, 14);
  if (w == 0 || h == 0) return Err("not a TGA header");
  return info(ImageFormat::Tga, w, h);
}

Result<ImageInfo> probe_dds(Bytes b) {
  if (b.size() < 128) return truncated();
  if (le32(b, 4) != 124) return Err("bad header size");
  // DDS stores the height, at 12, before the width, at 16.
  return info(ImageFormat::Dds, le32(b, 16), le32(b, 12));
}

Result<ImageInfo> probe_farbfeld(Bytes b) {
  if (b.size() < 16) return truncated();
  return info(ImageFormat::Farbfeld, be32(b, 8), be32(b, 12));
}

Result<ImageInfo> probe_qoi(Bytes b) {
  if (b.size() < 14) return truncated();
  return info(ImageFormat::Qoi, be32(b, 4), be32(b, 8));
}

// OpenEXR: walks every attribute of the (first) header, checking that each lies inside the file,
// so the library is never asked to allocate for an attribute the file cannot hold.
Result<ExrHeader> exr_header(Bytes b) {
  if (b.size() < 8) return truncated();
  uint32_t version = le32(b, 4);
  ExrHeader h;
  h.tiled = version & 0x200;
  h.multipart = version & 0x1000;
  h.deep = version & 0x800;
  size_t max_name = (version & 0x400) ? 255 : 31;
  size_t p = 8;
  // Reads a zero-terminated string and leaves p after the zero, so on success p is at most
  // b.size() and the subtractions that follow cannot wrap. It fails on a name over the limit or
  // one that the data cuts off.
  auto read_name = [&](std::string& out) -> bool {
    size_t start = p;
    while (p < b.size() && b[p] != 0) {
      if (p - start >= max_name) return false;
      ++p;
    }
    if (p >= b.size()) return false;
    out.assign(reinterpret_cast<const char*>(b.data() + start), p - start);
    ++p;
    return true;
  };
  bool have_window = false;
  while (true) {
    std::string name, type;
    if (!read_name(name)) return truncated();
    // An empty name, a lone zero byte, ends the header.
    if (name.empty()) break;
    if (!read_name(type) || b.size() - p < 4) return truncated();
    uint32_t size = le32(b, p);
    p += 4;
    if (size > b.size() - p) return truncated();
    if (name == "dataWindow") {
      if (type != "box2i" || size != 16) return Err("bad dataWindow");
      // The corners are inclusive, so (0, 0) to (1919, 1079) is 1920 × 1080. They are widened to
      // 64 bits before subtracting, as a window over the whole int32 range is 2^32 wide, which
      // info then clamps.
      int64_t x0 = int32_t(le32(b, p)), y0 = int32_t(le32(b, p + 4));
      int64_t x1 = int32_t(le32(b, p + 8)), y1 = int32_t(le32(b, p + 12));
      if (x1 < x0 || y1 < y0) return Err("bad dataWindow");
      h.width = uint64_t(x1 - x0 + 1);
      h.height = uint64_t(y1 - y0 + 1);
      have_window = true;
    } else if (name == "compression" && size == 1) {
      h.compression = b[p];
    } else if (name == "tiles" && size >= 8) {
      h.tile_width = le32(b, p);
      h.tile_height = le32(b, p + 4);
    }
    p += size;
  }
  if (!have_window) return Err("missing dataWindow");
  // p is now just past the header's closing zero byte.
  h.header_end = p;
  return h;
}

Result<ImageInfo> probe_exr(Bytes b) {
  auto h = exr_header(b);
  if (!h) return Err(h.error());
  return info(ImageFormat::OpenExr, h->width, h->height);
}

// Radiance HDR: "#?RADIANCE" or "#?RGBE", header lines up to an empty line, then the
// resolution line. Only the usual "-Y height +X width" orientation is read.
Result<HdrHeader> hdr_header(Bytes b) {
  size_t p = 0;
  auto line = [&](std::string_view& out) -> bool {
    size_t start = p;
    while (p < b.size() && b[p] != '\n') {
      // A line that runs past this limit fails, which keeps the search for a newline short on
      // binary data.
      if (p - start > 4096) return false;
      ++p;
    }
    if (p >= b.size()) return false;
    out = std::string_view(reinterpret_cast<const char*>(b.data() + start), p - start);
    ++p;
    return true;
  };
  std::string_view l;
  if (!line(l)) return truncated();
  while (true) {
    if (!line(l)) return truncated();
    if (l.empty()) break;
    if (l.substr(0, 7) == "FORMAT=" && l != "FORMAT=32-bit_rle_rgbe")
      return Err("unsupported pixel format");
  }
  if (!line(l)) return truncated();
  // "-Y <height> +X <width>"
  auto number = [&](std::string_view& s, uint64_t& out) -> bool {
    // Takes the leading digits off s and fails if there are none. It stops once out reaches 2^40,
    // so the multiplication cannot overflow; digits left over after a height then fail the " +X "
    // check.
    size_t i = 0;
    out = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && out < (uint64_t(1) << 40))
      out = out * 10 + uint64_t(s[i++] - '0');
    s.remove_prefix(i);
    return i > 0;
  };
  uint64_t h = 0, w = 0;
  if (l.substr(0, 3) != "-Y ") return Err("unsupported resolution line");
  l.remove_prefix(3);
  if (!number(l, h) || l.substr(0, 4) != " +X ") return Err("unsupported resolution line");
  l.remove_prefix(4);
  if (!number(l, w)) return Err("unsupported resolution line");
  // p stands after the resolution line, where the pixel data starts.
  return HdrHeader{w, h, p};
}

Result<ImageInfo> probe_hdr(Bytes b) {
  auto h = hdr_header(b);
  if (!h) return Err(h.error());
  return info(ImageFormat::Hdr, h->width, h->height);
}

}  // namespace vesk::image::detail
