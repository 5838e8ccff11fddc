// PNG, JPEG, GIF and TGA: checks in the program, then the codec module's decoders
// (image_libs.cpp; libjpeg-turbo, libspng, giflib, and stb_image for TGA only).
//
// Some decoders fill missing data with zeros instead of failing (stb_image for TGA,
// libjpeg-turbo after a warning), so each file is first walked here far enough to know that the
// data the decoder will read is present.
//
// Work is bounded before a decoder sees a file, as they have no such limits of their own: a PNG
// whose image data inflates well past what its declared size needs (or holds too little data to
// fill it), a JPEG with too many scans (or scans that together visit too many blocks), and a JPEG
// or GIF whose data is too short to describe its declared pixels, are refused as undecodable.
//
// The common PNG files go first to the codec module's fast decoder, which gives what libspng
// gives; the files it leaves take the path above.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "image/image_internal.h"

namespace vesk::image::detail {

namespace {

tl::unexpected<std::string> truncated() { return Err("truncated image data"); }

// Image data that cannot describe the pixels the header declares, however it is coded.
tl::unexpected<std::string> too_short() { return Err("image data too short for its size"); }

// What one scan costs the decoder: every block of every component in the scan, once. A
// progressive scan holds as little as one bit for thousands of blocks, so a small file can make
// the decoder walk the whole image again and again.
struct JpegFrame {
  struct Component {
    uint8_t id = 0;
    uint64_t blocks = 0;
    uint64_t mcu_blocks = 0;  // its blocks rounded up to whole MCUs (its sampling factors)
  };
  std::vector<Component> components;
};

// The frame's components and the 8 × 8 blocks each holds (its sampling applied).
JpegFrame jpeg_frame(Bytes seg) {
  JpegFrame frame;
  if (seg.size() < 6) return frame;
  uint64_t h = be16(seg, 1), w = be16(seg, 3);
  size_t n = seg[5];
  if (seg.size() < 6 + 3 * n) return frame;
  uint64_t hmax = 1, vmax = 1;
  for (size_t i = 0; i < n; ++i) {
    hmax = std::max<uint64_t>(hmax, seg[6 + 3 * i + 1] >> 4);
    vmax = std::max<uint64_t>(vmax, seg[6 + 3 * i + 1] & 15);
  }
  for (size_t i = 0; i < n; ++i) {
    uint64_t hs = seg[6 + 3 * i + 1] >> 4, vs = seg[6 + 3 * i + 1] & 15;
    uint64_t cw = (w * hs + hmax - 1) / hmax, ch = (h * vs + vmax - 1) / vmax;
    uint64_t bw = (cw + 7) / 8, bh = (ch + 7) / 8;
    auto round_up = [](uint64_t v, uint64_t m) { return m ? (v + m - 1) / m * m : v; };
    frame.components.push_back({seg[6 + 3 * i], bw * bh, round_up(bw, hs) * round_up(bh, vs)});
  }
  return frame;
}

// The fewest bits of entropy-coded data that can describe every block of the frame (each block
// of each component, padding blocks left out), for the Huffman-coded frames; 0 where no such
// floor is known. A Huffman code is at least one bit long: a sequential scan spends at least
// one code on each block's DC difference and one on its AC coefficients (if only an end of
// block), a progressive file at least the DC code of its first DC scan (its AC scans can skip
// thousands of blocks with one end-of-band run). Arithmetic coding has no such floor: a flat
// image takes a few bytes.
uint64_t jpeg_min_bits(uint8_t sof, const JpegFrame& frame) {
  uint64_t per_block = sof == 0xc0 || sof == 0xc1 ? 2 : sof == 0xc2 ? 1 : 0;
  uint64_t blocks = 0;
  for (const JpegFrame::Component& c : frame.components) blocks += c.blocks;
  return per_block * blocks;
}

// Walks the marker segments and entropy-coded scans up to EOI. Running out of bytes, scans
// beyond the caps and entropy-coded data too short for the frame's blocks (jpeg_min_bits) are
// reported; anything else odd is left to the decoder. The floor is checked before the decoder
// sees the file: a progressive decoder sets aside the coefficients of the whole image before it
// reads a scan.
Status check_jpeg(Bytes b) {
  size_t p = 2;
  JpegFrame frame;
  uint8_t sof = 0;
  uint64_t scans = 0, scan_blocks = 0, scan_bytes = 0;
  while (true) {
    // The decoder skips stray bytes before a marker (with a warning); so does the walk.
    while (p < b.size() && b[p] != 0xff) ++p;
    while (p < b.size() && b[p] == 0xff) ++p;
    if (p >= b.size()) return truncated();
    uint8_t m = b[p++];
    if (m == 0xd9) {
      if (scan_bytes < (jpeg_min_bits(sof, frame) + 7) / 8) return too_short();
      return {};
    }
    if (m == 0x01 || (m >= 0xd0 && m <= 0xd8)) continue;
    if (p + 2 > b.size()) return truncated();
    size_t len = be16(b, p);
    if (len < 2) return {};
    if (len > b.size() - p) return truncated();
    Bytes seg = b.subspan(p + 2, len - 2);
    p += len;
    bool is_sof = m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
    if (is_sof && sof == 0) {
      frame = jpeg_frame(seg);
      sof = m;
    }
    if (m != 0xda) continue;
    if (++scans > kMaxJpegScans) return Err("more than " + std::to_string(kMaxJpegScans) + " scans");
    for (size_t i = 0; !seg.empty() && i < seg[0] && 1 + 2 * i < seg.size(); ++i)
      for (const JpegFrame::Component& c : frame.components)
        if (c.id == seg[1 + 2 * i]) scan_blocks += c.blocks;
    if (scan_blocks > kMaxJpegScanBlocks) return Err("scans visit too many blocks");
    // Entropy-coded data ends at the first marker that is not a stuffed zero or a restart.
    size_t start = p;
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
    scan_bytes += p - start;
  }
}

}  // namespace

uint64_t jpeg_coefficient_bytes(Bytes b) {
  JpegFrame frame;
  bool progressive = false, seen_frame = false;
  for (size_t p = 2;;) {
    while (p < b.size() && b[p] != 0xff) ++p;
    while (p < b.size() && b[p] == 0xff) ++p;
    if (p >= b.size()) return 0;
    uint8_t m = b[p++];
    if (m == 0xd9) return 0;
    if (m == 0x01 || (m >= 0xd0 && m <= 0xd8)) continue;
    if (p + 2 > b.size()) return 0;
    size_t len = be16(b, p);
    if (len < 2 || len > b.size() - p) return 0;
    Bytes seg = b.subspan(p + 2, len - 2);
    p += len;
    bool is_sof = m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
    if (is_sof && !seen_frame) {
      frame = jpeg_frame(seg);
      progressive = m == 0xc2 || m == 0xc6 || m == 0xca || m == 0xce;
      seen_frame = true;
    }
    if (m != 0xda) continue;
    if (!progressive && !seg.empty() && seg[0] >= frame.components.size()) return 0;
    uint64_t blocks = 0;
    for (const JpegFrame::Component& c : frame.components) blocks += c.mcu_blocks;
    return blocks * 64 * 2;
  }
}

namespace {

// The bytes of filtered scanlines a PNG's header calls for: one filter byte and the packed
// samples per row, for each of the seven passes of an interlaced image. Zero for a header the
// decoder will refuse anyway.
uint64_t png_image_data_size(Bytes ihdr) {
  if (ihdr.size() < 13) return 0;
  uint64_t w = be32(ihdr, 0), h = be32(ihdr, 4);
  uint64_t depth = ihdr[8];
  uint64_t channels;
  switch (ihdr[9]) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return 0;
  }
  auto rows = [&](uint64_t pw, uint64_t ph) -> uint64_t {
    if (pw == 0 || ph == 0) return 0;
    return ph * (1 + (pw * channels * depth + 7) / 8);
  };
  if (ihdr[12] == 0) return rows(w, h);
  // Adam7: each pass's first column and row, and its column and row steps.
  static constexpr uint64_t kX0[] = {0, 4, 0, 2, 0, 1, 0}, kY0[] = {0, 0, 4, 0, 2, 0, 1};
  static constexpr uint64_t kXStep[] = {8, 8, 4, 4, 2, 2, 1}, kYStep[] = {8, 8, 8, 4, 4, 2, 2};
  uint64_t total = 0;
  for (int i = 0; i < 7; ++i)
    total += rows((w + kXStep[i] - 1 - kX0[i]) / kXStep[i],
                  (h + kYStep[i] - 1 - kY0[i]) / kYStep[i]);
  return total;
}

// Refuses a PNG whose image data inflates to more than kPngExtraDataBytes past what its header
// needs. The data is inflated here only as far as that limit, into a small scratch buffer; the
// decoder would otherwise inflate all of it into memory before looking at the size. Streams
// deflate cannot expand that far are let through without inflating them. Anything else wrong
// with the stream is left to the decoder.
Status check_png(Bytes b) {
  uint64_t needed = 0, idat_bytes = 0;
  bool raw = false;  // Apple's CgBI files hold raw deflate data without the zlib wrapper
  std::vector<Bytes> idat;
  for (size_t p = 8; p + 12 <= b.size();) {
    uint64_t len = be32(b, p);
    if (len > b.size() - p - 12) break;
    Bytes type = b.subspan(p + 4, 4), data = b.subspan(p + 8, size_t(len));
    auto is = [&](const char* t) { return std::memcmp(type.data(), t, 4) == 0; };
    if (is("CgBI")) raw = true;
    if (is("IHDR")) needed = png_image_data_size(data);
    if (is("IDAT")) {
      idat.push_back(data);
      idat_bytes += len;
    }
    if (is("IEND")) break;
    p += 12 + size_t(len);
  }
  if (needed == 0) return {};
  // No deflate stream grows more than 1032-fold: data that cannot fill the rows is truncated,
  // refused before the decoder sets aside memory for them.
  if (idat_bytes * 1032 < needed) return truncated();
  uint64_t limit = needed + kPngExtraDataBytes;
  if (idat_bytes <= limit / 1032) return {};
  size_t skip = raw ? 0 : 2;  // the zlib header, checked by the decoder
  // The common case, a complete stream that fits, is confirmed by the codec module's inflater at
  // a fraction of zlib's cost; every other stream is walked with zlib below.
  if (deflate_stream_fits(idat, skip, limit)) return {};
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return Err("out of memory");
  std::unique_ptr<z_stream, int (*)(z_stream*)> own(&z, inflateEnd);
  std::vector<uint8_t> scratch(1 << 16);
  for (Bytes chunk : idat) {
    size_t drop = std::min(skip, chunk.size());
    skip -= drop;
    z.next_in = const_cast<Bytef*>(chunk.data() + drop);
    z.avail_in = uInt(chunk.size() - drop);
    for (;;) {
      z.next_out = scratch.data();
      z.avail_out = uInt(scratch.size());
      int rc = inflate(&z, Z_NO_FLUSH);
      if (z.total_out > limit) return Err("image data inflates past its declared size");
      if (rc != Z_OK && rc != Z_BUF_ERROR) return {};  // the end of the stream, or broken
      if (rc == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out != 0)) break;  // chunk used up
    }
  }
  return {};
}

// Walks the blocks of every frame. The first frame's data must be present, and must be long
// enough to describe the frame: an LZW code of n bits (at most 12) stands for at most 2^n pixels,
// so a byte describes at most 8 × 4096 / 12 of them. The screen (grown to hold the first frame)
// is decoded whole, but outside the frames it is only background: it may be at most
// kGifScreenPerFrames times the area of the rectangle that holds every frame (clipped to the
// screen), or kGifFreeScreen pixels, whichever is more.
inline constexpr uint64_t kGifScreenPerFrames = 4;
inline constexpr uint64_t kGifFreeScreen = uint64_t(1) << 20;

Status check_gif(Bytes b) {
  if (b.size() < 13) return truncated();
  uint64_t sw = le16(b, 6), sh = le16(b, 8);
  size_t p = 13;
  if (b[10] & 0x80) p += 3u << ((b[10] & 7) + 1);
  // Skips a chain of sub-blocks; false when the file ends inside it.
  auto skip_sub_blocks = [&](uint64_t* bytes) -> bool {
    while (true) {
      if (p >= b.size()) return false;
      uint8_t n = b[p++];
      if (n == 0) return true;
      p += n;
      if (bytes) *bytes += n;
    }
  };
  uint64_t frames = 0;
  uint64_t left = UINT64_MAX, top = UINT64_MAX, right = 0, bottom = 0;  // the frames' rectangle
  while (p < b.size()) {
    uint8_t kind = b[p++];
    if (kind == 0x21) {
      ++p;  // label
      if (!skip_sub_blocks(nullptr)) break;
    } else if (kind == 0x2c) {
      if (p + 9 > b.size()) break;
      uint64_t x = le16(b, p), y = le16(b, p + 2), w = le16(b, p + 4), h = le16(b, p + 6);
      uint8_t flags = b[p + 8];
      p += 9;
      if (flags & 0x80) p += 3u << ((flags & 7) + 1);
      ++p;  // LZW minimum code size
      uint64_t data = 0;
      bool whole = skip_sub_blocks(&data);
      if (frames++ == 0) {
        sw = std::max(sw, x + w), sh = std::max(sh, y + h);
        if (!whole) return truncated();
        if (data * 8 * 4096 < w * h * 12) return too_short();
      }
      if (w > 0 && h > 0 && x < sw && y < sh) {
        left = std::min(left, x), top = std::min(top, y);
        right = std::max(right, std::min(x + w, sw)), bottom = std::max(bottom, std::min(y + h, sh));
      }
      if (!whole) break;
    } else {
      break;  // the trailer, or bytes the decoder will not reach
    }
  }
  if (frames == 0) return p >= b.size() ? truncated() : Err("no image in file");
  uint64_t framed = right > left && bottom > top ? (right - left) * (bottom - top) : 0;
  if (sw * sh > std::max(kGifFreeScreen, kGifScreenPerFrames * framed))
    return Err("screen far larger than its frames");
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

}  // namespace

Result<Image> decode_checked(Bytes b, ImageFormat f) {
  // The fast decoder takes only image data that inflates to exactly the rows the header calls
  // for, which passes check_png by construction: the checks are needed only for the files it
  // leaves to libspng.
  if (f == ImageFormat::Png) {
    if (auto fast = decode_png_fast(b)) return std::move(*fast);
  }
  Status ok;
  switch (f) {
    case ImageFormat::Png: ok = check_png(b); break;
    case ImageFormat::Jpeg: ok = check_jpeg(b); break;
    case ImageFormat::Gif: ok = check_gif(b); break;
    case ImageFormat::Tga: ok = check_tga(b); break;
    default: break;
  }
  if (!ok) return Err(ok.error());
  return decode_library(b, f);
}

}  // namespace vesk::image::detail
