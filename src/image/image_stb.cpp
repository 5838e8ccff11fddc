// PNG, JPEG, GIF, BMP and TGA through stb_image.
//
// stb_image fills missing data with zeros for several formats instead of failing, so each of those
// is first walked here far enough to know that the data it will read is present.
#include <stb_image.h>

#include <climits>
#include <memory>

#include "image/image_internal.h"

namespace vesk::image_detail {

namespace {

tl::unexpected<std::string> truncated() { return Err("truncated image data"); }

// Walks the marker segments and entropy-coded scans up to EOI. Only running out of bytes is
// reported; anything else odd is left to the decoder.
Status check_jpeg(Bytes b) {
  size_t p = 2;
  while (true) {
    if (p >= b.size()) return truncated();
    if (b[p] != 0xff) return {};
    while (p < b.size() && b[p] == 0xff) ++p;
    if (p >= b.size()) return truncated();
    uint8_t m = b[p++];
    if (m == 0xd9) return {};
    if (m == 0x01 || (m >= 0xd0 && m <= 0xd8)) continue;
    if (p + 2 > b.size()) return truncated();
    size_t len = be16(b, p);
    if (len < 2) return {};
    if (len > b.size() - p) return truncated();
    p += len;
    if (m != 0xda) continue;
    // Entropy-coded data ends at the first marker that is not a stuffed zero or a restart.
    while (true) {
      while (p < b.size() && b[p] != 0xff) ++p;
      if (p + 1 >= b.size()) return truncated();
      uint8_t next = b[p + 1];
      if (next == 0x00 || (next >= 0xd0 && next <= 0xd7) || next == 0xff) {
        p += next == 0xff ? 1 : 2;
        continue;
      }
      break;
    }
  }
}

// Walks the blocks up to the end of the first image's data.
Status check_gif(Bytes b) {
  if (b.size() < 13) return truncated();
  size_t p = 13;
  if (b[10] & 0x80) p += 3u << ((b[10] & 7) + 1);
  auto skip_sub_blocks = [&]() -> bool {
    while (true) {
      if (p >= b.size()) return false;
      uint8_t n = b[p++];
      if (n == 0) return true;
      p += n;
    }
  };
  while (true) {
    if (p >= b.size()) return truncated();
    uint8_t kind = b[p++];
    if (kind == 0x21) {
      ++p;  // label
      if (!skip_sub_blocks()) return truncated();
    } else if (kind == 0x2c) {
      if (p + 9 > b.size()) return truncated();
      uint8_t flags = b[p + 8];
      p += 9;
      if (flags & 0x80) p += 3u << ((flags & 7) + 1);
      ++p;  // LZW minimum code size
      if (!skip_sub_blocks()) return truncated();
      return {};
    } else if (kind == 0x3b) {
      return Err("no image in file");
    } else {
      return {};
    }
  }
}

// Uncompressed bitmaps must hold every row.
Status check_bmp(Bytes b) {
  if (b.size() < 30) return truncated();
  uint32_t offset = le32(b, 10), hsz = le32(b, 14);
  uint64_t w, h, bpp, compression = 0;
  if (hsz == 12) {
    w = le16(b, 18);
    h = le16(b, 20);
    bpp = le16(b, 24);
  } else {
    if (b.size() < 34) return truncated();
    w = le32(b, 18);
    int32_t sh = int32_t(le32(b, 22));
    h = sh < 0 ? uint64_t(-int64_t(sh)) : uint64_t(sh);
    bpp = le16(b, 28);
    compression = le32(b, 30);
  }
  if (compression != 0 && compression != 3 && compression != 6) return {};
  uint64_t row = (w * bpp + 31) / 32 * 4;
  if (uint64_t(offset) + row * h > b.size()) return truncated();
  return {};
}

// Colour map and pixel data (run-length packets walked) must be present.
Status check_tga(Bytes b) {
  if (b.size() < 18) return truncated();
  uint8_t type = b[2];
  uint64_t pos = 18 + uint64_t(b[0]);
  if (b[1] == 1) pos += uint64_t(le16(b, 5)) * ((b[7] + 7) / 8);
  uint64_t bytes_per_pixel = (b[16] + 7) / 8;
  uint64_t pixels = uint64_t(le16(b, 12)) * le16(b, 14);
  if (type < 8) {
    if (pos + pixels * bytes_per_pixel > b.size()) return truncated();
    return {};
  }
  uint64_t done = 0;
  while (done < pixels) {
    if (pos >= b.size()) return truncated();
    uint8_t head = b[pos++];
    uint64_t n = (head & 0x7f) + 1;
    pos += (head & 0x80) ? bytes_per_pixel : n * bytes_per_pixel;
    done += n;
  }
  if (pos > b.size()) return truncated();
  return {};
}

struct StbFree {
  void operator()(void* p) const { stbi_image_free(p); }
};

}  // namespace

Result<Image> decode_stb(Bytes b, ImageFormat f) {
  Status ok;
  switch (f) {
    case ImageFormat::Jpeg: ok = check_jpeg(b); break;
    case ImageFormat::Gif: ok = check_gif(b); break;
    case ImageFormat::Bmp: ok = check_bmp(b); break;
    case ImageFormat::Tga: ok = check_tga(b); break;
    default: break;
  }
  if (!ok) return Err(ok.error());
  if (b.size() > size_t(INT_MAX)) return Err("file too large");
  int len = int(b.size());
  int w = 0, h = 0, comp = 0;
  if (f == ImageFormat::Png && stbi_is_16_bit_from_memory(b.data(), len)) {
    std::unique_ptr<stbi_us, StbFree> px(stbi_load_16_from_memory(b.data(), len, &w, &h, &comp, 3));
    if (!px) return Err(stbi_failure_reason() ? stbi_failure_reason() : "decode failed");
    Image img(uint32_t(w), uint32_t(h), SampleType::U16);
    std::copy(px.get(), px.get() + img.sample_count(), img.u16().begin());
    return img;
  }
  std::unique_ptr<stbi_uc, StbFree> px(stbi_load_from_memory(b.data(), len, &w, &h, &comp, 3));
  if (!px) return Err(stbi_failure_reason() ? stbi_failure_reason() : "decode failed");
  if (auto dims = check_dimensions(uint64_t(w), uint64_t(h)); !dims) return Err(dims.error());
  Image img(uint32_t(w), uint32_t(h), SampleType::U8);
  std::copy(px.get(), px.get() + img.sample_count(), img.u8().begin());
  return img;
}

}  // namespace vesk::image_detail
