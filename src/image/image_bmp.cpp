// BMP, a small reader of our own: Windows bitmaps with the 40-byte header and its later forms
// (52, 56, 108 and 124 bytes: the masks, then the V4 and V5 colour fields, which are ignored),
// OS/2 1.x bitmaps (12-byte header, 3-byte palette entries) and OS/2 2.x bitmaps (64 bytes: the
// 40-byte header and fields of OS/2's own, which are ignored; its Huffman and 24-bit run-length
// compressions are not read). Uncompressed 1, 4, 8, 16, 24 and
// 32-bit pixels, bit masks for 16 and 32 bits (BI_BITFIELDS, BI_ALPHABITFIELDS), RLE8 and RLE4;
// rows bottom-up, or top-down when the height is negative (never for run-length data).
//
// Colours: palette entries as stored (an index past the palette is black); masked channels of up
// to 8 bits widened by repeating their bits (5 bits v give v << 3 | v >> 2), wider ones cut to
// their top 8 bits; an alpha channel is dropped. Pixels a run-length bitmap skips (end of line,
// delta, an early end) take palette entry 0.
//
// Bounds: the palette and every uncompressed row must lie inside the file; run-length data is
// read only inside the file and writes only inside the image, and its pixels beyond what the
// data could describe (a two-byte run draws at most 255 of them) are only what it skips: such a
// bitmap may be at most kBmpFreeSkipped pixels more than 128 per byte of its data.
#include <string>

#include "image/image_internal.h"

namespace vesk::image::detail {

namespace {

tl::unexpected<std::string> truncated() { return Err("truncated image data"); }

inline constexpr uint64_t kBmpFreeSkipped = uint64_t(1) << 20;

// One colour channel of a masked pixel as 8 bits: up to 8 bits widened by repeating them, wider
// ones cut to their top 8 bits.
struct Channel : MaskField {
  using MaskField::MaskField;
  uint8_t get(uint32_t px) const {
    if (!mask) return 0;
    uint32_t v = value(px);
    if (bits > 8) return uint8_t(v >> (bits - 8));
    // Bit repetition: v × (1 + 2^-bits + 2^-2bits ...) scaled to 8 bits.
    static constexpr uint32_t kMul[9] = {0, 0xff, 0x55, 0x49, 0x11, 0x21, 0x41, 0x81, 0x01};
    static constexpr int kShift[9] = {0, 0, 0, 1, 0, 2, 4, 6, 0};
    return uint8_t(((v & ((1u << bits) - 1)) * kMul[bits]) >> kShift[bits]);
  }
};

struct BmpHeader {
  uint64_t width = 0, height = 0;
  bool top_down = false;
  uint32_t bpp = 0, compression = 0;
  uint32_t masks[3] = {0, 0, 0};  // red, green, blue
  size_t palette = 0;             // where the palette starts
  size_t palette_entry = 4;       // bytes per entry
  uint64_t colours = 0;           // palette entries
  size_t data = 0;                // where the pixels start
};

Result<BmpHeader> bmp_header(Bytes b) {
  if (b.size() < 18) return truncated();
  const uint32_t hsz = le32(b, 14);
  BmpHeader h;
  uint64_t colours_used = 0;
  size_t masks_after = 0;  // bytes of masks after a 40-byte header
  if (hsz == 12) {
    if (b.size() < 26) return truncated();
    h.width = le16(b, 18);
    h.height = le16(b, 20);
    if (le16(b, 22) != 1) return Err("bad plane count");
    h.bpp = le16(b, 24);
    h.palette_entry = 3;
  } else if (hsz == 40 || hsz == 52 || hsz == 56 || hsz == 64 || hsz == 108 || hsz == 124) {
    if (b.size() < 14 + 40) return truncated();
    const int32_t w = int32_t(le32(b, 18)), sh = int32_t(le32(b, 22));
    if (w <= 0 || sh == 0 || sh == INT32_MIN) return Err("bad dimensions");
    h.width = uint64_t(w);
    h.top_down = sh < 0;
    h.height = uint64_t(sh < 0 ? -int64_t(sh) : int64_t(sh));
    if (le16(b, 26) != 1) return Err("bad plane count");
    h.bpp = le16(b, 28);
    h.compression = le32(b, 30);
    colours_used = le32(b, 46);
    // OS/2 2.x numbers its own compressions from 3 on.
    if (hsz == 64 && h.compression > 2) return Err("unsupported compression");
    if (h.compression == 3 || h.compression == 6) {
      if (hsz == 40) masks_after = h.compression == 3 ? 12 : 16;
      if (b.size() < 14 + 40 + 12) return truncated();
      for (int i = 0; i < 3; ++i) h.masks[i] = le32(b, 14 + 40 + 4 * size_t(i));
    }
  } else {
    return Err("unsupported BMP header");
  }
  if (h.width == 0 || h.height == 0) return Err("bad dimensions");
  switch (h.compression) {
    case 0:
      if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32)
        return Err("unsupported bit depth");
      if (h.bpp == 16) h.masks[0] = 0x7c00, h.masks[1] = 0x03e0, h.masks[2] = 0x001f;
      if (h.bpp == 32) h.masks[0] = 0xff0000, h.masks[1] = 0xff00, h.masks[2] = 0xff;
      break;
    case 1:
    case 2:
      if (h.bpp != (h.compression == 1 ? 8u : 4u)) return Err("bad bit depth for run-length data");
      if (h.top_down) return Err("top-down run-length data");
      break;
    case 3:
    case 6:
      if (h.bpp != 16 && h.bpp != 32) return Err("bad bit depth for bit masks");
      if (!h.masks[0] || !h.masks[1] || !h.masks[2]) return Err("bad bit masks");
      break;
    default:
      return Err("unsupported compression");
  }
  const uint64_t offset = le32(b, 10);
  if (offset > b.size()) return truncated();
  h.data = size_t(offset);
  if (h.bpp <= 8) {
    // The palette follows the header (and its masks); it holds the entries the header names
    // (all 2^bpp when it names none), no more than fit before the pixels.
    h.palette = 14 + size_t(hsz) + masks_after;
    const uint64_t full = uint64_t(1) << h.bpp;
    h.colours = colours_used == 0 || colours_used > full ? full : colours_used;
    if (offset > h.palette) h.colours = std::min<uint64_t>(h.colours, (offset - h.palette) / h.palette_entry);
    if (h.colours == 0) return Err("bad palette");
    if (h.palette + h.colours * h.palette_entry > b.size()) return truncated();
  }
  return h;
}

// Runs of palette indices (RLE8, RLE4) into `index`, rows bottom-up as stored.
Status unpack_rle(Bytes b, const BmpHeader& h, std::vector<uint8_t>& index) {
  const bool four = h.compression == 2;
  const uint64_t w = h.width, rows = h.height;
  uint64_t x = 0, y = 0;  // y counts rows from the bottom
  size_t p = h.data;
  auto put = [&](uint8_t v) {
    if (x < w && y < rows) index[size_t(y * w + x)] = v;
    ++x;
  };
  while (y < rows) {
    if (p + 2 > b.size()) return truncated();
    const uint8_t n = b[p], v = b[p + 1];
    p += 2;
    if (n > 0) {  // a run: n pixels of v (RLE4: its two nibbles in turn)
      for (uint32_t i = 0; i < n && x < w; ++i) put(four ? uint8_t(i & 1 ? v & 15 : v >> 4) : v);
    } else if (v == 0) {  // end of line
      x = 0, ++y;
    } else if (v == 1) {  // end of bitmap
      return {};
    } else if (v == 2) {  // delta: right and up
      if (p + 2 > b.size()) return truncated();
      x += b[p], y += b[p + 1];
      p += 2;
    } else {  // v literal indices, padded to 16 bits
      const size_t bytes = four ? (size_t(v) + 1) / 2 : v;
      if (bytes > b.size() - p) return truncated();
      for (uint32_t i = 0; i < v; ++i) {
        const uint8_t byte = b[p + (four ? i / 2 : i)];
        put(four ? uint8_t(i & 1 ? byte & 15 : byte >> 4) : byte);
      }
      p += (bytes + 1) & ~size_t(1);
    }
  }
  return {};
}

}  // namespace

Result<Image> decode_bmp(Bytes b) {
  auto hr = bmp_header(b);
  if (!hr) return Err(hr.error());
  const BmpHeader& h = *hr;
  const uint64_t w = h.width, rows = h.height, pixels = w * rows;
  uint8_t palette[256][3] = {};
  for (uint64_t i = 0; i < h.colours; ++i) {
    const size_t at = h.palette + size_t(i) * h.palette_entry;
    palette[i][0] = b[at + 2], palette[i][1] = b[at + 1], palette[i][2] = b[at];
  }
  const bool rle = h.compression == 1 || h.compression == 2;
  const uint64_t stride = (w * h.bpp + 31) / 32 * 4;
  if (rle) {
    if (pixels > kBmpFreeSkipped && (b.size() - h.data) * 128 < pixels - kBmpFreeSkipped)
      return Err("image data too short for its size");
  } else if ((b.size() - h.data) / stride < rows) {
    return truncated();
  }
  Image img(uint32_t(w), uint32_t(rows), SampleType::U8);
  auto& out = img.u8();
  auto out_row = [&](uint64_t stored) { return &out[size_t((h.top_down ? stored : rows - 1 - stored) * w * 3)]; };
  auto put_index = [&](uint8_t* o, uint32_t i) {
    if (i < h.colours) o[0] = palette[i][0], o[1] = palette[i][1], o[2] = palette[i][2];
  };
  if (rle) {
    std::vector<uint8_t> index(size_t(pixels), 0);
    if (auto ok = unpack_rle(b, h, index); !ok) return Err(ok.error());
    for (uint64_t y = 0; y < rows; ++y) {
      uint8_t* o = out_row(y);
      for (uint64_t x = 0; x < w; ++x) put_index(o + x * 3, index[size_t(y * w + x)]);
    }
    return img;
  }
  const Channel red(h.masks[0]), green(h.masks[1]), blue(h.masks[2]);
  for (uint64_t y = 0; y < rows; ++y) {
    const uint8_t* row = b.data() + h.data + y * stride;
    uint8_t* o = out_row(y);
    for (uint64_t x = 0; x < w; ++x, o += 3) {
      switch (h.bpp) {
        case 1: put_index(o, (row[x / 8] >> (7 - x % 8)) & 1); break;
        case 4: put_index(o, (row[x / 2] >> (x % 2 ? 0 : 4)) & 15); break;
        case 8: put_index(o, row[x]); break;
        case 24: o[0] = row[x * 3 + 2], o[1] = row[x * 3 + 1], o[2] = row[x * 3]; break;
        default: {
          uint32_t px = h.bpp == 16 ? uint32_t(le16(Bytes(row, stride), x * 2)) : le32(Bytes(row, stride), x * 4);
          o[0] = red.get(px), o[1] = green.get(px), o[2] = blue.get(px);
        }
      }
    }
  }
  return img;
}

}  // namespace vesk::image::detail
