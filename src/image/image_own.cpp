// Small readers of our own: PNM (all seven kinds), farbfeld, QOI, DDS, Radiance HDR and the ICO
// container (whose entries are PNG data, decoded as PNG files are, or BMP data, read by the BMP
// reader of image_bmp.cpp).
#include <cmath>
#include <string>
#include <string_view>

#include "image/image_internal.h"

namespace vesk::image::detail {

namespace {

// Each reader works on a whole file in memory and produces interleaved RGB, dropping any alpha.
// The raster decoders first compare the bytes left with the least the declared size needs, so a
// short file is refused before the image is allocated, and then convert samples to 8-bit, 16-bit
// or float. They expect dimensions that passed check_dimensions, which keeps the size arithmetic
// in range. The ICO path picks one directory entry and hands it to the PNG decoder or, after
// building a file header for it, to the BMP decoder.
tl::unexpected<std::string> truncated() { return Err("truncated image data"); }

// ---------------------------------------------------------------------------------------------
// PNM

struct PnmHeader {
  int kind = 0;  // 1..7
  // After pnm_header succeeds, depth (samples per pixel) is 1 to 4 and maxval 1 to 65535. Width
  // and height may still be 0, for instance when a PAM header leaves them out; check_dimensions
  // has to refuse that.
  uint64_t width = 0, height = 0, depth = 0, maxval = 0;
  size_t data = 0;  // offset of the raster
};

bool pnm_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips white space and # comments.
void pnm_skip(Bytes b, size_t& p) {
  // A comment is skipped up to its newline, which the next round then takes as white space.
  while (p < b.size()) {
    if (pnm_space(b[p])) {
      ++p;
    } else if (b[p] == '#') {
      while (p < b.size() && b[p] != '\n') ++p;
    } else {
      break;
    }
  }
}

// Reads a decimal number after optional white space and comments, leaving `p` on the first byte
// that is not a digit. False when there is no digit or the number grows too large.
bool pnm_number(Bytes b, size_t& p, uint64_t& out) {
  pnm_skip(b, p);
  size_t start = p;
  out = 0;
  while (p < b.size() && b[p] >= '0' && b[p] <= '9') {
    // Tested before the multiplication, so `out` stays below about 1.1e13 and cannot overflow 64
    // bits.
    if (out > (uint64_t(1) << 40)) return false;
    out = out * 10 + (b[p++] - '0');
  }
  return p > start;
}

Result<PnmHeader> pnm_header(Bytes b) {
  PnmHeader h;
  if (b.size() < 3 || b[0] != 'P' || b[1] < '1' || b[1] > '7') return Err("not a PNM file");
  h.kind = b[1] - '0';
  size_t p = 2;
  if (h.kind == 7) {
    bool end = false;
    std::string tupltype;
    while (!end) {
      pnm_skip(b, p);
      size_t start = p;
      while (p < b.size() && !pnm_space(b[p])) ++p;
      if (p >= b.size()) return truncated();
      std::string_view key(reinterpret_cast<const char*>(b.data() + start), p - start);
      if (key == "ENDHDR") {
        // `p` stays on the white space after the keyword, for the shared step below to consume.
        end = true;
      } else if (key == "TUPLTYPE") {
        while (p < b.size() && b[p] != '\n') ++p;
      } else {
        uint64_t v;
        if (!pnm_number(b, p, v)) return Err("bad PAM header");
        // The fields may come in any order, and a repeated one overwrites the earlier value.
        if (key == "WIDTH") h.width = v;
        else if (key == "HEIGHT") h.height = v;
        else if (key == "DEPTH") h.depth = v;
        else if (key == "MAXVAL") h.maxval = v;
        else return Err("bad PAM header");
      }
    }
    if (h.depth < 1 || h.depth > 4) return Err("unsupported PAM depth");
  } else {
    if (!pnm_number(b, p, h.width) || !pnm_number(b, p, h.height)) return Err("bad PNM header");
    if (h.kind == 1 || h.kind == 4) {
      h.maxval = 1;
    } else if (!pnm_number(b, p, h.maxval)) {
      return Err("bad PNM header");
    }
    h.depth = (h.kind == 3 || h.kind == 6) ? 3 : 1;
  }
  // The lower bound keeps rescale from dividing by zero; the upper one makes a sample fit two
  // bytes.
  if (h.maxval < 1 || h.maxval > 65535) return Err("bad PNM maxval");
  // Binary rasters start after exactly one white-space byte.
  if (p >= b.size() || !pnm_space(b[p])) {
    // A binary kind needs the separator. The ASCII kinds may go on without it, and decode_pnm then
    // reports missing samples.
    if (h.kind >= 4) return truncated();
  } else {
    // Skipping more would eat raster data, since a binary sample may itself have the value of a
    // space or newline.
    ++p;
  }
  h.data = p;
  return h;
}

}  // namespace

Result<ImageInfo> probe_pnm(Bytes b) {
  auto h = pnm_header(b);
  if (!h) return Err(h.error());
  // Saturates instead of wrapping: a declared width of 4294967297 would otherwise turn into 1 and
  // slip under the size cap.
  return ImageInfo{ImageFormat::Pnm, uint32_t(std::min<uint64_t>(h->width, 0xffffffffu)),
                   uint32_t(std::min<uint64_t>(h->height, 0xffffffffu))};
}

Result<Image> decode_pnm(Bytes b) {
  auto hr = pnm_header(b);
  if (!hr) return Err(hr.error());
  const PnmHeader& h = *hr;
  uint64_t pixels = h.width * h.height;
  uint64_t samples = pixels * h.depth;
  bool wide = h.maxval > 255;
  // Bits: 1 means black in P1 and P4.
  bool bits = h.kind == 1 || h.kind == 4;
  // Binary samples are read where the file holds them; ASCII ones are parsed into `raw` first.
  std::vector<uint32_t> raw;
  size_t p = h.data;
  // P4 rows are padded to whole bytes: 10 pixels take 2.
  const uint64_t row = (h.width + 7) / 8;  // P4
  if (h.kind == 4) {
    if (row * h.height > b.size() - p) return truncated();
  } else if (h.kind >= 5) {
    if (samples * (wide ? 2 : 1) > b.size() - p) return truncated();
  } else {
    // ASCII: at least one byte per sample must remain, which also bounds the allocation.
    if (samples > b.size() - p) return truncated();
    raw.resize(samples);
    for (uint64_t i = 0; i < samples; ++i) {
      if (h.kind == 1) {
        // P1 digits need no separator, so one character is taken per sample: "101" holds three.
        // pnm_number would read it as one number.
        pnm_skip(b, p);
        if (p >= b.size()) return truncated();
        if (b[p] != '0' && b[p] != '1') return Err("bad PBM sample");
        raw[i] = b[p++] - '0';
      } else {
        uint64_t v;
        if (!pnm_number(b, p, v)) return p >= b.size() ? truncated() : Err("bad PNM sample");
        if (v > h.maxval) return Err("PNM sample larger than maxval");
        raw[i] = uint32_t(v);
      }
    }
  }
  // Returns sample `i` whatever the storage. P4 packs the leftmost pixel into the highest bit:
  // column 10 is in byte 1 of its row, shifted down by 5.
  auto sample = [&](uint64_t i) -> uint32_t {
    if (h.kind == 4) return (b[p + (i / h.width) * row + (i % h.width) / 8] >> (7 - i % h.width % 8)) & 1;
    if (h.kind >= 5) return wide ? be16(b, size_t(p + 2 * i)) : b[size_t(p + i)];
    return raw[size_t(i)];
  };
  Image img(uint32_t(h.width), uint32_t(h.height), wide ? SampleType::U16 : SampleType::U8);
  uint32_t top = wide ? 65535 : 255;
  // Depths 1 and 2 repeat their first sample as grey; depths 3 and 4 use the first three. What
  // remains is skipped by the stride: pixel 2 at depth 4 reads samples 8, 9 and 10.
  size_t colour = h.depth >= 3 ? 3 : 1;
  for (uint64_t i = 0; i < pixels; ++i) {
    for (size_t c = 0; c < 3; ++c) {
      uint32_t v = sample(i * h.depth + (colour == 3 ? c : 0));
      // Binary samples get their range check here, which rescale's precondition needs. With maxval
      // 15, a sample of 7 becomes (7 * 255 + 7) / 15 = 119.
      if (v > h.maxval) return Err("PNM sample larger than maxval");
      if (bits) v = 1 - v;
      uint32_t s = rescale(v, uint32_t(h.maxval), top);
      if (wide) img.u16()[i * 3 + c] = uint16_t(s);
      else img.u8()[i * 3 + c] = uint8_t(s);
    }
  }
  return img;
}

// ---------------------------------------------------------------------------------------------
// farbfeld: "farbfeld", width, height (big-endian 32-bit), then RGBA with 16-bit big-endian samples.

Result<Image> decode_farbfeld(Bytes b) {
  // The fixed offsets are read without a length test, so the caller must already know that the
  // 16-byte header is there.
  uint64_t w = be32(b, 8), h = be32(b, 12);
  // A pixel takes 8 bytes. Dividing the file's side avoids multiplying w * h further; the product
  // of two 32-bit values just fits 64 bits.
  if ((b.size() - 16) / 8 < w * h) return truncated();
  Image img(uint32_t(w), uint32_t(h), SampleType::U16);
  for (uint64_t i = 0; i < w * h; ++i)
    for (size_t c = 0; c < 3; ++c) img.u16()[i * 3 + c] = be16(b, 16 + i * 8 + c * 2);
  return img;
}

// ---------------------------------------------------------------------------------------------
// QOI

Result<Image> decode_qoi(Bytes b) {
  // The 14 header bytes must be present; their length is not tested here.
  uint64_t w = be32(b, 4), h = be32(b, 8);
  uint8_t channels = b[12], colorspace = b[13];
  if ((channels != 3 && channels != 4) || colorspace > 1) return Err("bad QOI header");
  uint64_t pixels = w * h;
  // Every chunk yields at most 62 pixels: a shorter stream cannot fill the image.
  if (pixels / 62 > b.size()) return truncated();
  std::vector<uint8_t> out;
  out.reserve(pixels * 3);  // touched only as pixels decode
  // The table starts as zeros and the previous pixel as opaque black; the stream's first chunks
  // may refer to either.
  uint8_t index[64][4] = {};
  uint8_t px[4] = {0, 0, 0, 255};
  size_t p = 14;
  // Pixels still to be repeated after the current one.
  uint64_t run = 0;
  for (uint64_t i = 0; i < pixels; ++i) {
    if (run > 0) {
      --run;
    } else {
      if (p >= b.size()) return truncated();
      uint8_t b1 = b[p++];
      // The two full-byte tags are tested before the two-bit ones, as they would otherwise match
      // the run tag. That leaves run values 0 to 61, hence at most 62 pixels per chunk.
      if (b1 == 0xfe) {
        if (p + 3 > b.size()) return truncated();
        px[0] = b[p], px[1] = b[p + 1], px[2] = b[p + 2];
        p += 3;
      } else if (b1 == 0xff) {
        if (p + 4 > b.size()) return truncated();
        px[0] = b[p], px[1] = b[p + 1], px[2] = b[p + 2], px[3] = b[p + 3];
        p += 4;
      } else if ((b1 & 0xc0) == 0x00) {
        // The top two bits are 0, so b1 itself is an index from 0 to 63.
        std::memcpy(px, index[b1], 4);
      } else if ((b1 & 0xc0) == 0x40) {
        // Each two-bit field means a difference of −2 to 1, and the sum wraps modulo 256: 0 with
        // field 1 becomes 255.
        px[0] = uint8_t(px[0] + ((b1 >> 4) & 3) - 2);
        px[1] = uint8_t(px[1] + ((b1 >> 2) & 3) - 2);
        px[2] = uint8_t(px[2] + (b1 & 3) - 2);
      } else if ((b1 & 0xc0) == 0x80) {
        if (p >= b.size()) return truncated();
        uint8_t b2 = b[p++];
        // Green's difference is −32 to 31, and red and blue are coded relative to it. Bytes 0xa5
        // 0x9a give green +5, red 5 − 8 + 9 = +6 and blue 5 − 8 + 10 = +7.
        int vg = (b1 & 0x3f) - 32;
        px[0] = uint8_t(px[0] + vg - 8 + ((b2 >> 4) & 0x0f));
        px[1] = uint8_t(px[1] + vg);
        px[2] = uint8_t(px[2] + vg - 8 + (b2 & 0x0f));
      } else {
        // This pixel is the first of the run: 0xc4 gives the current one and four repeats.
        run = b1 & 0x3f;
      }
      // Done after every chunk, so later index chunks find the pixel. Alpha takes part in the slot
      // number, which is why it is tracked although it is not output: opaque black goes to 2805 %
      // 64 = 53.
      std::memcpy(index[(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64], px, 4);
    }
    out.insert(out.end(), px, px + 3);
  }
  return Image(uint32_t(w), uint32_t(h), std::move(out));
}

// ---------------------------------------------------------------------------------------------
// DDS: uncompressed bit-mask layouts and BC1 to BC3 (DXT1 to DXT5); the first surface only.

namespace {

// Scales a field of `bits` bits to 0 to 255, rounding down: 16 in 5 bits gives 4080 / 31 = 131,
// and 31 gives 255.
uint8_t expand(uint32_t v, int bits) { return uint8_t(v * 255 / ((1u << bits) - 1)); }

// Colour part of a BC1/BC2/BC3 block (8 bytes) into 16 RGB pixels.
void bc_colour_block(const uint8_t* blk, bool bc1, uint8_t out[16][3]) {
  uint16_t c0 = uint16_t(blk[0] | blk[1] << 8), c1 = uint16_t(blk[2] | blk[3] << 8);
  uint8_t pal[4][3];
  auto unpack = [](uint16_t c, uint8_t* rgb) {
    rgb[0] = expand(c >> 11, 5);
    rgb[1] = expand((c >> 5) & 0x3f, 6);
    rgb[2] = expand(c & 0x1f, 5);
  };
  unpack(c0, pal[0]);
  unpack(c1, pal[1]);
  for (int i = 0; i < 3; ++i) {
    // In BC1 the order of the endpoints selects the mode: c0 > c1 gives two blends at thirds,
    // otherwise one midpoint and black. BC2 and BC3 use the thirds whatever the order. Endpoints
    // 255 and 0 give 170 and 85.
    if (c0 > c1 || !bc1) {
      pal[2][i] = uint8_t((2 * pal[0][i] + pal[1][i] + 1) / 3);
      pal[3][i] = uint8_t((pal[0][i] + 2 * pal[1][i] + 1) / 3);
    } else {
      pal[2][i] = uint8_t((pal[0][i] + pal[1][i] + 1) / 2);
      pal[3][i] = 0;
    }
  }
  // Two bits per pixel, row by row from the lowest bits: pixel 5 uses bits 10 and 11.
  uint32_t idx = uint32_t(blk[4]) | uint32_t(blk[5]) << 8 | uint32_t(blk[6]) << 16 |
                 uint32_t(blk[7]) << 24;
  for (int i = 0; i < 16; ++i) std::memcpy(out[i], pal[(idx >> (2 * i)) & 3], 3);
}

// A channel widened to 8 bits by rescaling.
struct MaskChannel : MaskField {
  using MaskField::MaskField;
  uint8_t get(uint32_t px) const {
    if (!mask) return 0;
    uint32_t v = value(px);
    // Shifting 1u by 32 would be undefined, so a full-width mask takes its top byte instead.
    if (bits >= 32) return uint8_t(v >> 24);
    // A mask with gaps can give a value beyond its lowest run of bits: mask 5 has bits = 1 but
    // values up to 5. The min keeps rescale's precondition.
    return uint8_t(rescale(std::min(v, (1u << bits) - 1), (1u << bits) - 1, 255));
  }
};

}  // namespace

Result<Image> decode_dds(Bytes b) {
  // Header fields are read at fixed offsets, so the caller must have made sure of the 128 header
  // bytes.
  uint64_t h = le32(b, 12), w = le32(b, 16);
  uint32_t pf_flags = le32(b, 80);
  uint32_t fourcc = le32(b, 84);
  size_t data = 128;
  auto cc = [](const char* s) { return uint32_t(uint8_t(s[0]) | uint8_t(s[1]) << 8 | uint8_t(s[2]) << 16 | uint8_t(s[3]) << 24); };
  int bc = 0;  // 1, 2 or 3 for block compression
  uint32_t bpp = 0, rm = 0, gm = 0, bm = 0;
  bool luminance = false;
  if (pf_flags & 0x4) {  // four-character code
    if (fourcc == cc("DXT1")) bc = 1;
    else if (fourcc == cc("DXT2") || fourcc == cc("DXT3")) bc = 2;
    else if (fourcc == cc("DXT4") || fourcc == cc("DXT5")) bc = 3;
    else if (fourcc == cc("DX10")) {
      // The DX10 code adds 20 header bytes, which moves the pixel data from 128 to 148.
      if (b.size() < 148) return truncated();
      uint32_t dxgi = le32(b, 128);
      data = 148;
      switch (dxgi) {
        case 70: case 71: case 72: bc = 1; break;
        case 73: case 74: case 75: bc = 2; break;
        case 76: case 77: case 78: bc = 3; break;
        // Expressed as masks so that the uncompressed path below serves these formats too.
        case 27: case 28: case 29: bpp = 32, rm = 0xff, gm = 0xff00, bm = 0xff0000; break;
        case 87: case 88: case 90: case 91: case 92: case 93:
          bpp = 32, rm = 0xff0000, gm = 0xff00, bm = 0xff; break;
        default: return Err("unsupported DDS format");
      }
    } else {
      return Err("unsupported DDS format");
    }
  } else if (pf_flags & (0x40 | 0x20000)) {  // RGB or luminance
    bpp = le32(b, 88);
    rm = le32(b, 92), gm = le32(b, 96), bm = le32(b, 100);
    // Luminance has a single channel, read through the red mask and copied to all three.
    luminance = !(pf_flags & 0x40);
    // Whole bytes, one to four: the division by `bytes` below is defined and a pixel fits in 32
    // bits.
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return Err("unsupported DDS bit count");
  } else {
    return Err("unsupported DDS format");
  }
  if (bc) {
    // Blocks cover 4 × 4 pixels and partial ones are stored whole: a width of 5 takes 2 blocks.
    uint64_t bw = (w + 3) / 4, bh = (h + 3) / 4, bsize = bc == 1 ? 8 : 16;
    if ((b.size() - data) / bsize < bw * bh) return truncated();
    Image img(uint32_t(w), uint32_t(h), SampleType::U8);
    auto& out = img.u8();
    uint8_t px[16][3];
    for (uint64_t by = 0; by < bh; ++by)
      for (uint64_t bx = 0; bx < bw; ++bx) {
        const uint8_t* blk = b.data() + data + (by * bw + bx) * bsize;
        // BC2 and BC3 blocks begin with 8 bytes of alpha, which are skipped to reach the colour
        // part.
        bc_colour_block(bc == 1 ? blk : blk + 8, bc == 1, px);
        for (int i = 0; i < 16; ++i) {
          uint64_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
          // Drops the pixels of edge blocks that lie outside the image.
          if (x < w && y < h) std::memcpy(&out[(y * w + x) * 3], px[i], 3);
        }
      }
    return img;
  }
  uint64_t bytes = bpp / 8, row = w * bytes;
  if ((b.size() - data) / bytes < w * h) return truncated();
  Image img(uint32_t(w), uint32_t(h), SampleType::U8);
  auto& out = img.u8();
  MaskChannel r(rm), g(gm), bl(bm);
  for (uint64_t y = 0; y < h; ++y)
    for (uint64_t x = 0; x < w; ++x) {
      size_t at = data + y * row + x * bytes;
      uint32_t v = 0;
      // Pixels are little-endian, so the first byte fills the lowest bits the masks refer to.
      for (uint64_t k = 0; k < bytes; ++k) v |= uint32_t(b[at + k]) << (8 * k);
      uint8_t* o = &out[(y * w + x) * 3];
      if (luminance) {
        o[0] = o[1] = o[2] = r.get(v);
      } else {
        o[0] = r.get(v), o[1] = g.get(v), o[2] = bl.get(v);
      }
    }
  return img;
}

// ---------------------------------------------------------------------------------------------
// Radiance HDR: RGBE pixels, flat or in the run-length scanline form, as linear floats.

Result<Image> decode_hdr(Bytes b) {
  auto header = hdr_header(b);
  if (!header) return Err(header.error());
  size_t p = header->data;
  uint64_t w = header->width, h = header->height;
  // The smallest possible raster: run-length lines (a 4-byte header and, per channel, one
  // two-byte run per 127 pixels) where that form is allowed, 4 bytes per pixel otherwise.
  uint64_t min_line = (w >= 8 && w < 0x8000) ? 4 + 8 * ((w + 126) / 127) : 4 * w;
  // A width of 128 needs at least 4 + 8 * 2 = 20 bytes a line, so 100 lines need 2000. Testing p
  // first keeps the subtraction from wrapping.
  if (p > b.size() || (b.size() - p) / min_line < h) return truncated();
  Image img(uint32_t(w), uint32_t(h), SampleType::F32);
  std::vector<uint8_t> line(w * 4);
  auto& out = img.f32();
  for (uint64_t y = 0; y < h; ++y) {
    // Decided for each line, so flat and run-length lines may be mixed in one file.
    bool rle = w >= 8 && w < 0x8000 && p + 4 <= b.size() && b[p] == 2 && b[p + 1] == 2 &&
               !(b[p + 2] & 0x80);
    if (rle) {
      if ((uint64_t(b[p + 2]) << 8 | b[p + 3]) != w) return Err("bad scanline width");
      p += 4;
      // The four channels are stored one after another; writing at x * 4 + c interleaves them
      // again, as in a flat line.
      for (int c = 0; c < 4; ++c) {
        uint64_t x = 0;
        while (x < w) {
          if (p >= b.size()) return truncated();
          uint8_t n = b[p++];
          if (n > 128) {
            // Counts above 128 repeat the next byte n − 128 times, so 130 means two copies; lower
            // counts precede that many literal bytes.
            n = uint8_t(n - 128);
            if (p >= b.size()) return truncated();
            if (n == 0 || x + n > w) return Err("bad scanline run");
            for (int k = 0; k < n; ++k) line[(x++) * 4 + c] = b[p];
            ++p;
          } else {
            // Together with the test above, this keeps writes inside `line`: a run may not cross
            // into the next channel.
            if (n == 0 || x + n > w) return Err("bad scanline run");
            if (p + n > b.size()) return truncated();
            for (int k = 0; k < n; ++k) line[(x++) * 4 + c] = b[p++];
          }
        }
      }
    } else {
      if ((b.size() - p) / 4 < w) return truncated();
      std::memcpy(line.data(), b.data() + p, w * 4);
      p += w * 4;
    }
    for (uint64_t x = 0; x < w; ++x) {
      const uint8_t* e = &line[x * 4];
      float* o = &out[(y * w + x) * 3];
      // Exponent 0 stands for black whatever the other three bytes hold.
      if (e[3] == 0) {
        o[0] = o[1] = o[2] = 0.0f;
      } else {
        // The exponent is biased by 128, and 8 more turns the byte mantissas into fractions:
        // mantissa 128 with exponent 129 is 128 * 2^−7 = 1.0.
        float f = std::ldexp(1.0f, int(e[3]) - (128 + 8));
        o[0] = float(e[0]) * f, o[1] = float(e[1]) * f, o[2] = float(e[2]) * f;
      }
    }
  }
  return img;
}

// ---------------------------------------------------------------------------------------------
// ICO: a directory of PNG or BMP (DIB) entries; the largest one (area, then bit depth) is decoded.

Result<IcoEntry> pick_ico_entry(Bytes b) {
  if (b.size() < 6) return truncated();
  uint16_t type = le16(b, 2), count = le16(b, 4);
  if (type != 1 && type != 2) return Err("not an icon");
  if (count == 0) return Err("icon without entries");
  if (b.size() < 6 + size_t(count) * 16) return truncated();
  IcoEntry best;
  uint64_t best_area = 0, best_bpp = 0;
  bool found = false;
  for (size_t i = 0; i < count; ++i) {
    size_t e = 6 + i * 16;
    // The directory stores a side in one byte, where 0 means 256.
    uint64_t w = b[e] ? b[e] : 256, h = b[e + 1] ? b[e + 1] : 256;
    uint64_t bpp = le16(b, e + 6);
    uint64_t area = w * h;
    // On a full tie in area and depth the earlier entry stays.
    if (!found || area > best_area || (area == best_area && bpp > best_bpp)) {
      found = true;
      best_area = area, best_bpp = bpp;
      best.size = le32(b, e + 8);
      best.offset = le32(b, e + 12);
    }
  }
  // Just the chosen entry's range is checked. Testing the offset first keeps the subtraction from
  // wrapping, and decode_ico relies on the result for its subspan.
  if (best.offset > b.size() || best.size > b.size() - best.offset) return truncated();
  return best;
}

Result<std::string> ico_dib_to_bmp(Bytes dib) {
  if (dib.size() < 40) return truncated();
  uint32_t hsz = le32(dib, 0);
  if (hsz < 40 || hsz > dib.size()) return Err("bad icon bitmap header");
  int32_t h = int32_t(le32(dib, 8));
  uint32_t bpp = le16(dib, 14), compression = le32(dib, 16), colours = le32(dib, 32);
  uint64_t palette = 0;
  // A colour count of 0 means the full palette: 4 bits per pixel gives 16 entries of 4 bytes, 64
  // in all.
  if (bpp <= 8) palette = uint64_t(colours ? colours : (1u << bpp)) * 4;
  // With a 40-byte header and compression 3, three 4-byte masks follow the header and push the
  // pixels back.
  uint64_t masks = (compression == 3 && hsz == 40) ? 12 : 0;
  // Counted from the start of the new file: 14 + 40 + 0 + 64 = 118 for a 4-bit icon with a full
  // palette.
  uint64_t offset = 14 + hsz + masks + palette;
  if (offset > 14 + uint64_t(dib.size())) return truncated();
  std::string bmp(14, '\0');
  bmp[0] = 'B', bmp[1] = 'M';
  auto put32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) bmp[at + k] = char((v >> (8 * k)) & 0xff);
  };
  put32(2, uint32_t(14 + dib.size()));
  put32(10, uint32_t(offset));
  bmp.append(reinterpret_cast<const char*>(dib.data()), dib.size());
  // Has to follow the append, as the field lies inside the copied header. A 32-pixel icon stores
  // 64 here.
  put32(14 + 8, uint32_t(h / 2));  // the stored height covers the colour and the mask bitmaps
  return bmp;
}

Result<Image> decode_ico(Bytes b) {
  auto entry = pick_ico_entry(b);
  if (!entry) return Err(entry.error());
  Bytes payload = b.subspan(entry->offset, entry->size);
  if (starts_with(payload, "\x89PNG\r\n\x1a\n", 8)) {
    auto info = probe_png(payload);
    if (!info) return Err(info.error());
    // The embedded header may declare another size than the directory, so the limits are applied
    // to it before decoding.
    if (auto ok = check_dimensions(info->width, info->height); !ok) return Err(ok.error());
    // The entry's own size (not the directory's) decides its memory, against the whole file.
    if (auto ok = check_decode_memory(ImageFormat::Png, payload, info->width, info->height, b.size()); !ok)
      return Err(ok.error());
    return decode_checked(payload, ImageFormat::Png);
  }
  auto bmp = ico_dib_to_bmp(payload);
  if (!bmp) return Err(bmp.error());
  // A view into `bmp`, which must stay alive and unchanged until decode_bmp returns.
  Bytes bb(reinterpret_cast<const uint8_t*>(bmp->data()), bmp->size());
  auto info = probe_bmp(bb);
  if (!info) return Err(info.error());
  if (auto ok = check_dimensions(info->width, info->height); !ok) return Err(ok.error());
  if (auto ok = check_decode_memory(ImageFormat::Bmp, bb, info->width, info->height, b.size()); !ok)
    return Err(ok.error());
  return decode_bmp(bb);
}

}  // namespace vesk::image::detail
