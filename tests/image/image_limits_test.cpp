// Files that ask a decoder for far more work than their declared size needs: PNG image data that
// inflates past the size, JPEG files with many scans over a large image, JPEG and GIF files whose
// data is far too short for their declared pixels, JPEG files that end early. The files are built
// here.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/image.h"
#include "image/image_test_support.h"

namespace vesk {
namespace image_limits_test {

using Bytes = std::vector<uint8_t>;

using test_support::put32;

// The file with zero bytes after its end (which decoders never read) up to `size`: a file that
// large may declare pixels that a small one may not (past kDecodeFreePixels), so the checks of
// its data, not the memory its size allows, answer.
Bytes with_tail(Bytes file, size_t size) {
  file.resize(std::max(file.size(), size), 0);
  return file;
}

void png_chunk(Bytes& out, const char* type, const Bytes& data) {
  put32(out, uint32_t(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(out, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// A PNG whose image data is `inflated` zero bytes (rows of filter 0 and black samples, then
// whatever is left over), compressed at the best level.
Bytes png_file(uint32_t w, uint32_t h, uint8_t depth, uint8_t color, uint8_t interlace, uint64_t inflated) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  ihdr.insert(ihdr.end(), {depth, color, 0, 0, interlace});
  png_chunk(out, "IHDR", ihdr);
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  Bytes zeros(1 << 20), idat;
  Bytes buf(1 << 16);
  uint64_t left = inflated;
  int rc;
  do {
    size_t n = size_t(std::min<uint64_t>(left, zeros.size()));
    left -= n;
    z.next_in = zeros.data();
    z.avail_in = uInt(n);
    do {
      z.next_out = buf.data();
      z.avail_out = uInt(buf.size());
      rc = deflate(&z, left ? Z_NO_FLUSH : Z_FINISH);
      idat.insert(idat.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
    } while (z.avail_out == 0);
  } while (left > 0 || rc != Z_STREAM_END);
  deflateEnd(&z);
  png_chunk(out, "IDAT", idat);
  png_chunk(out, "IEND", {});
  return out;
}

TEST(ImageLimits, PngDataInflatingPastItsSizeIsRefused) {
  struct Case {
    uint32_t w, h;
    uint8_t depth, color, interlace;
    uint64_t needed;  // filter bytes and packed samples of every row (of every pass)
  };
  const Case cases[] = {
      {100, 100, 8, 2, 0, 100 * (1 + 300)},
      {100, 100, 16, 6, 0, 100 * (1 + 800)},
      {33, 7, 1, 0, 0, 7 * (1 + 5)},
      {33, 7, 8, 4, 0, 7 * (1 + 66)},
      // Adam7 passes of 33 × 7: 5×1, 4×1, 9×1, 8×2, 17×2, 16×4, 33×3 pixels.
      {33, 7, 8, 2, 1, (1 + 15) + (1 + 12) + (1 + 27) + 2 * (1 + 24) + 2 * (1 + 51) + 4 * (1 + 48) + 3 * (1 + 99)},
      {1, 1, 8, 6, 1, 1 + 4},  // only the first pass holds a pixel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " depth " + std::to_string(c.depth) +
                 " colour " + std::to_string(c.color) + " interlace " + std::to_string(c.interlace));
    // Exactly the data the size needs, and some left over (which decoders ignore), decode.
    for (uint64_t extra : {uint64_t(0), uint64_t(1000), kPngExtraDataBytes}) {
      auto img = decode_image(png_file(c.w, c.h, c.depth, c.color, c.interlace, c.needed + extra));
      ASSERT_TRUE(img) << "extra " << extra << ": " << img.error();
      EXPECT_EQ(img->width(), c.w);
    }
    // Too little data is the decoder's own error.
    EXPECT_FALSE(decode_image(png_file(c.w, c.h, c.depth, c.color, c.interlace, c.needed - 1)));
    for (uint64_t extra : {kPngExtraDataBytes + 1, uint64_t(8) << 20}) {
      auto img = decode_image(png_file(c.w, c.h, c.depth, c.color, c.interlace, c.needed + extra));
      ASSERT_FALSE(img) << "extra " << extra;
      EXPECT_EQ(img.error(), "png: image data inflates past its declared size");
    }
  }
}

TEST(ImageLimits, PngDataTooShortToFillItsRowsIsRefusedUpFront) {
  // No deflate stream grows more than 1032-fold: a few hundred bytes cannot fill 20000 × 10000
  // rows, so the file is refused before a decoder sets aside the 600 MB of pixels, whatever
  // follows its end.
  for (uint8_t interlace : {0, 1}) {
    auto img = decode_image(with_tail(png_file(20000, 10000, 8, 2, interlace, 100000), 2 << 20));
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error(), "png: truncated image data");
  }
}

TEST(ImageLimits, PngDataSplitOverManyChunksCountsAsAWhole) {
  // The same bomb cut into IDAT chunks of 100 bytes: no single chunk inflates far.
  Bytes whole = png_file(100, 100, 8, 2, 0, uint64_t(4) << 20);
  // Signature, IHDR (25 bytes), then the IDAT chunk: its data after 8 bytes of length and type.
  const size_t at = 8 + 25;
  uint32_t len = uint32_t(whole[at]) << 24 | uint32_t(whole[at + 1]) << 16 | uint32_t(whole[at + 2]) << 8 | whole[at + 3];
  Bytes data(whole.begin() + at + 8, whole.begin() + at + 8 + len);
  Bytes split(whole.begin(), whole.begin() + at);
  for (size_t p = 0; p < data.size(); p += 100)
    png_chunk(split, "IDAT", Bytes(data.begin() + p, data.begin() + std::min(data.size(), p + 100)));
  png_chunk(split, "IEND", {});
  auto img = decode_image(split);
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error(), "png: image data inflates past its declared size");
}

TEST(ImageLimits, PngDataSplitOverChunksIsMeasuredWholeWhateverTheCuts) {
  // Image data within its size decodes and data past it is refused however the IDAT chunks cut
  // it, down to one byte per chunk (the two-byte zlib header then spans two chunks).
  struct Case {
    uint64_t inflated;
    size_t cut;
    bool decodes;
  };
  const uint64_t needed = 100 * (1 + 300);
  const Case cases[] = {
      {needed, 1, true},
      {needed + kPngExtraDataBytes, 7, true},
      {needed + kPngExtraDataBytes + 1, 1, false},
      {needed + kPngExtraDataBytes + 1, 3000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.inflated) + " bytes in chunks of " + std::to_string(c.cut));
    Bytes whole = png_file(100, 100, 8, 2, 0, c.inflated);
    const size_t at = 8 + 25;
    uint32_t len = uint32_t(whole[at]) << 24 | uint32_t(whole[at + 1]) << 16 |
                   uint32_t(whole[at + 2]) << 8 | whole[at + 3];
    Bytes data(whole.begin() + at + 8, whole.begin() + at + 8 + len);
    Bytes split(whole.begin(), whole.begin() + at);
    for (size_t p = 0; p < data.size(); p += c.cut) {
      png_chunk(split, "IDAT", Bytes(data.begin() + p, data.begin() + std::min(data.size(), p + c.cut)));
    }
    png_chunk(split, "IEND", {});
    auto img = decode_image(split);
    if (c.decodes) {
      ASSERT_TRUE(img) << img.error();
      EXPECT_EQ(*img, *decode_image(whole));
    } else {
      ASSERT_FALSE(img);
      EXPECT_EQ(img.error(), "png: image data inflates past its declared size");
    }
  }
}

void segment(Bytes& out, uint8_t marker, const Bytes& data) {
  out.insert(out.end(), {0xff, marker, uint8_t((data.size() + 2) >> 8), uint8_t(data.size() + 2)});
  out.insert(out.end(), data.begin(), data.end());
}

// The start of a one-component (grey) JPEG of w × h: the start marker, a flat quantisation table
// and the frame header `sof` (0xc0 baseline, 0xc2 progressive, 0xc9/0xca arithmetic-coded).
Bytes grey_jpeg_start(uint8_t sof, uint16_t w, uint16_t h) {
  Bytes out = {0xff, 0xd8};
  Bytes dqt = {0};
  dqt.insert(dqt.end(), 64, 1);
  segment(out, 0xdb, dqt);
  segment(out, sof, {8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 1, 1, 0x11, 0});
  return out;
}

// A DC and an AC Huffman table of one code each, so every block costs a single bit per table.
void one_code_tables(Bytes& out) {
  for (uint8_t table : {0x00, 0x10}) {
    Bytes dht = {table, 1};
    dht.insert(dht.end(), 15, 0);
    dht.push_back(0);  // the one symbol: DC category 0, or AC end of block
    segment(out, 0xc4, dht);
  }
}

// A progressive grey JPEG of w × h: a DC scan, a first AC scan and `refinements` AC refinement
// scans (the first AC scan stops a bit short when there are refinements; the first of them
// completes it). One-code Huffman tables make every block cost a single zero bit in each scan, so
// `scan_bytes` zero bytes per scan (by default the fewest that cover the blocks) make the file
// complete; fewer leave blocks the data does not reach.
Bytes progressive_jpeg(uint16_t w, uint16_t h, int refinements, size_t scan_bytes = 0) {
  if (scan_bytes == 0) scan_bytes = (size_t((w + 7) / 8) * ((h + 7) / 8) + 7) / 8;
  Bytes out = grey_jpeg_start(0xc2, w, h);
  one_code_tables(out);
  auto scan = [&](uint8_t ss, uint8_t se, uint8_t ahal) {
    segment(out, 0xda, {1, 1, 0, ss, se, ahal});
    out.insert(out.end(), scan_bytes, 0);
  };
  scan(0, 0, 0x00);
  scan(1, 63, refinements > 0 ? 0x01 : 0x00);
  for (int i = 0; i < refinements; ++i) scan(1, 63, 0x10);
  out.insert(out.end(), {0xff, 0xd9});
  return out;
}

// A baseline grey JPEG of w × h whose one scan holds `scan_bytes` zero bytes: with one-code
// tables every block costs two bits (its DC code and an end of block).
Bytes baseline_jpeg(uint16_t w, uint16_t h, size_t scan_bytes) {
  Bytes out = grey_jpeg_start(0xc0, w, h);
  one_code_tables(out);
  segment(out, 0xda, {1, 1, 0, 0, 63, 0});
  out.insert(out.end(), scan_bytes, 0);
  out.insert(out.end(), {0xff, 0xd9});
  return out;
}

TEST(ImageLimits, JpegScansAreCapped) {
  // Small images decode with up to the cap's scans (two of them are not refinements).
  for (int refinements : {0, 5, int(kMaxJpegScans) - 2}) {
    auto img = decode_image(progressive_jpeg(64, 48, refinements));
    ASSERT_TRUE(img) << refinements << ": " << img.error();
    EXPECT_EQ(img->width(), 64u);
  }
  auto over = decode_image(progressive_jpeg(64, 48, int(kMaxJpegScans) - 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "jpeg: more than " + std::to_string(kMaxJpegScans) + " scans");
  EXPECT_FALSE(decode_image(progressive_jpeg(64, 48, 3000)));
}

TEST(ImageLimits, JpegScansOverALargeImageAreCappedByTheBlocksTheyVisit) {
  // 14,000 × 14,000 is under the pixel cap; each scan visits its 1750 × 1750 blocks. Sixteen
  // such scans are allowed, so a hundred empty refinements make the file undecodable.
  const uint64_t blocks = 1750 * 1750;
  ASSERT_LE(16 * blocks, kMaxJpegScanBlocks);
  ASSERT_GT(17 * blocks, kMaxJpegScanBlocks);
  for (int refinements : {15, 100}) {
    auto img = decode_image(with_tail(progressive_jpeg(14000, 14000, refinements, 1), 2 << 20));
    ASSERT_FALSE(img) << refinements;
    EXPECT_EQ(img.error(), "jpeg: scans visit too many blocks");
  }
}

TEST(ImageLimits, JpegDataTooShortForItsBlocksIsRefusedBeforeDecoding) {
  // A Huffman code is at least a bit: a baseline block costs two bits at least, a progressive
  // block one (its DC code). 800 × 600 grey holds 7,500 blocks; 14,000 × 14,000 holds 3,062,500,
  // whose coefficients a progressive decoder would set aside (over a gigabyte with the image)
  // before reading a scan.
  const std::string short_data = "jpeg: image data too short for its size";
  struct Case {
    const char* name;
    Bytes file;
    std::string error;  // empty: decodes
  };
  const Case cases[] = {
      {"baseline at the floor", baseline_jpeg(800, 600, 7500 * 2 / 8), ""},
      {"baseline a byte short", baseline_jpeg(800, 600, 7500 * 2 / 8 - 1), short_data},
      {"baseline 14000 x 14000, 100 bytes", with_tail(baseline_jpeg(14000, 14000, 100), 2 << 20), short_data},
      {"progressive, whole scans", progressive_jpeg(800, 600, 0), ""},
      // The two scans together reach the floor, but each stops halfway: the decoder meets the
      // end marker while a scan still needs data.
      {"progressive, half scans", progressive_jpeg(800, 600, 0, 7500 / 8 / 2 + 1), "jpeg: truncated image data"},
      {"progressive 14000 x 14000, 1000 bytes", with_tail(progressive_jpeg(14000, 14000, 0, 500), 2 << 20), short_data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = decode_image(c.file);
    if (c.error.empty()) {
      ASSERT_TRUE(img) << img.error();
      EXPECT_EQ(img->width(), 800u);
    } else {
      ASSERT_FALSE(img);
      EXPECT_EQ(img.error(), c.error);
    }
  }
}

// A GIF with a screen of sw × sh, two colours, and a 1 × 1 frame (index 1) at each of `at`.
Bytes gif_file(uint16_t sw, uint16_t sh, std::initializer_list<std::pair<uint16_t, uint16_t>> at) {
  auto le16 = [](Bytes& out, uint16_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  le16(out, sw);
  le16(out, sh);
  out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});
  for (auto [x, y] : at) {
    out.push_back(0x2c);
    le16(out, x), le16(out, y), le16(out, 1), le16(out, 1);
    // No local table; 2-bit codes: clear (4), index 1, end (5) as 3-bit codes.
    out.insert(out.end(), {0, 2, 2, 0x4c, 0x01, 0});
  }
  out.push_back(0x3b);
  return out;
}

TEST(ImageLimits, GifScreenFarBeyondItsFramesIsRefused) {
  // Outside its frames a screen is only background: up to a megapixel of screen is free, beyond
  // that the screen may be four times the rectangle holding every frame.
  const std::string far = "gif: screen far larger than its frames";
  struct Case {
    const char* name;
    Bytes file;
    std::string error;  // empty: decodes
  };
  const Case cases[] = {
      {"a megapixel around one pixel", gif_file(1024, 1024, {{0, 0}}), ""},
      {"a column more", gif_file(1025, 1024, {{0, 0}}), far},
      {"14000 x 14000 around one pixel", with_tail(gif_file(14000, 14000, {{5, 5}}), 1 << 20), far},
      // Two frames at opposite corners of a 1024 × 1024 rectangle: four times it is allowed.
      {"four times the frames", gif_file(2048, 2048, {{0, 0}, {1023, 1023}}), ""},
      {"a column more than four times", gif_file(2049, 2048, {{0, 0}, {1023, 1023}}), far},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = decode_image(c.file);
    if (c.error.empty()) {
      ASSERT_TRUE(img) << img.error();
      EXPECT_EQ(img->u8()[0], 255);  // the first frame's pixel
    } else {
      ASSERT_FALSE(img);
      EXPECT_EQ(img.error(), c.error);
    }
  }
}

TEST(ImageLimits, GifFrameDataTooShortForItsFrameIsRefused) {
  // A 12-bit LZW code stands for at most 4,096 pixels: 3 bytes per 8,192 pixels at least.
  Bytes file = gif_file(14000, 14000, {{0, 0}});
  const size_t desc = 13 + 6 + 1;
  file[desc + 4] = uint8_t(14000 & 0xff), file[desc + 5] = uint8_t(14000 >> 8);
  file[desc + 6] = uint8_t(14000 & 0xff), file[desc + 7] = uint8_t(14000 >> 8);
  auto img = decode_image(with_tail(file, 1 << 20));
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error(), "gif: image data too short for its size");
}

// A WebP lossless picture of w × h whose five prefix codes hold one symbol each: no pixel costs
// a bit, so the file takes 32 bytes at any size.
Bytes flat_webp(uint32_t w, uint32_t h) {
  uint64_t bits = 0;
  int n = 0;
  auto put = [&](uint64_t v, int k) {
    bits |= v << n;
    n += k;
  };
  put(w - 1, 14), put(h - 1, 14), put(0, 1), put(0, 3);  // size, no alpha, version 0
  put(0, 1), put(0, 1), put(0, 1);  // no transform, no colour cache, no meta prefix codes
  for (int i = 0; i < 5; ++i) put(1, 1), put(0, 1), put(0, 1), put(0, 1);  // one symbol: 0
  Bytes body = {0x2f};
  for (int i = 0; i < 8; ++i) body.push_back(uint8_t(bits >> (8 * i)));
  body.push_back(0);  // even length
  auto le32 = [](Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  Bytes out = {'R', 'I', 'F', 'F'};
  le32(out, uint32_t(4 + 8 + body.size()));
  out.insert(out.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  le32(out, uint32_t(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// An arithmetic-coded grey JPEG of w × h (sequential, or progressive in a DC and an AC scan),
// with a few zero bytes of data in each scan: the decoder supplies zeros after the marker, so
// any size decodes to a flat picture.
Bytes arithmetic_jpeg(uint16_t w, uint16_t h, bool progressive) {
  Bytes out = grey_jpeg_start(progressive ? 0xca : 0xc9, w, h);
  segment(out, 0xda, {1, 1, 0, 0, uint8_t(progressive ? 0 : 63), 0});
  out.insert(out.end(), 16, 0);
  if (progressive) {
    segment(out, 0xda, {1, 1, 0, 1, 63, 0});
    out.insert(out.end(), 16, 0);
  }
  out.insert(out.end(), {0xff, 0xd9});
  return out;
}

// A 1-bit TIFF page of w × h, all black, in one deflate strip.
Bytes flat_tiff(uint32_t w, uint32_t h) {
  Bytes raw(size_t((w + 7) / 8) * h, 0);
  uLongf packed_size = compressBound(uLong(raw.size()));
  Bytes packed(packed_size);
  EXPECT_EQ(compress2(packed.data(), &packed_size, raw.data(), uLong(raw.size()), 9), Z_OK);
  packed.resize(packed_size);
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  const uint32_t strip_at = 8 + 2 + 9 * 12 + 4;
  const Entry entries[] = {{256, 4, w}, {257, 4, h}, {258, 3, 1}, {259, 3, 8}, {262, 3, 1},
                           {273, 4, strip_at}, {277, 3, 1}, {278, 4, h}, {279, 4, uint32_t(packed.size())}};
  auto le = [](Bytes& out, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  Bytes out = {'I', 'I', 42, 0};
  le(out, 8, 4);
  le(out, 9, 2);
  for (const Entry& e : entries) le(out, e.tag, 2), le(out, e.type, 2), le(out, 1, 4), le(out, e.value, 4);
  le(out, 0, 4);
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

// An icon whose one entry (its directory says 256 × 256) is the PNG file `png`.
Bytes png_icon(const Bytes& png) {
  Bytes out = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0};
  for (uint32_t v : {uint32_t(png.size()), uint32_t(22)})
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  out.insert(out.end(), png.begin(), png.end());
  return out;
}

TEST(ImageLimits, PicturesUpToTheFreeSizeDecodeWhateverTheirFileSize) {
  // Each format can describe a flat picture in a few bytes per megapixel, and real encoders
  // write window screenshots and pages nearly that small. Up to kDecodeFreePixels the file's
  // size does not matter: each of these decodes (each is past the 64 MiB that were once allowed
  // a small file).
  ASSERT_EQ(kDecodeFreePixels, uint64_t(8192) * 8192);
  struct Case {
    const char* name;
    Bytes file;
    uint32_t width;
  };
  const Bytes png_1bit = png_file(4200, 4200, 1, 0, 0, 4200 * (1 + 525));
  const Case cases[] = {
      {"png, 1-bit 4200 x 4200 page in 3 KB", png_1bit, 4200},
      {"icon, 1-bit 4200 x 4200 png entry", png_icon(png_1bit), 4200},
      {"gif, 4800 x 4800", gif_file(4800, 4800, {{0, 0}, {4799, 4799}}), 4800},
      {"tiff, 1-bit 3000 x 3000 page", flat_tiff(3000, 3000), 3000},
      {"webp lossless, 5120 x 2880 screen in 32 bytes", flat_webp(5120, 2880), 5120},
      {"arithmetic jpeg, progressive 4096 x 4096", arithmetic_jpeg(4096, 4096, true), 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = decode_image(c.file);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width(), c.width);
  }
}

TEST(ImageLimits, PicturesPastTheFreeSizeNeedDataForTheirMemory) {
  // Past kDecodeFreePixels a file may make its decoder take kDecodeMemoryPerFileByte bytes per
  // byte of it. An arithmetic-coded grey JPEG (3 bytes a pixel) cut before its end is refused
  // either way, before any pixel memory: as truncated once its memory is allowed.
  const std::string too_short = "jpeg: image data too short for its size";
  const std::string cut = "jpeg: truncated image data";
  auto cut_jpeg = [](uint16_t w, uint16_t h, size_t size) {
    Bytes file = arithmetic_jpeg(w, h, false);
    file.resize(file.size() - 2);
    return with_tail(file, size);
  };
  const size_t needed = (size_t(9000) * 8000 * 3 + kDecodeMemoryPerFileByte - 1) / kDecodeMemoryPerFileByte;
  struct Case {
    const char* name;
    Bytes file;
    std::string error;
  };
  const Case cases[] = {
      {"8192 x 8192, the free size", cut_jpeg(8192, 8192, 0), cut},
      {"8193 x 8192", cut_jpeg(8193, 8192, 0), too_short},
      {"9000 x 8000 in the bytes it needs", cut_jpeg(9000, 8000, needed), cut},
      {"9000 x 8000 a byte short", cut_jpeg(9000, 8000, needed - 1), too_short},
      {"webp lossless, 9000 x 8000 in 32 bytes", flat_webp(9000, 8000), "webp: image data too short for its size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = decode_image(c.file);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error(), c.error);
  }
}

// An RLE8 bitmap of w × h whose data is one run of `run` pixels of index 1, then the end of the
// bitmap; the palette is black and white.
Bytes rle8_bmp(uint32_t w, uint32_t h, uint8_t run) {
  auto le = [](Bytes& out, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  Bytes out = {'B', 'M'};
  le(out, 14 + 40 + 8 + 4, 4);
  le(out, 0, 4);
  le(out, 14 + 40 + 8, 4);
  for (uint32_t v : {40u, w, h}) le(out, v, 4);
  le(out, 1, 2), le(out, 8, 2), le(out, 1, 4);
  for (int i = 0; i < 4; ++i) le(out, i == 3 ? 2 : 0, 4);  // size, resolution, 2 colours
  le(out, 0, 4);
  out.insert(out.end(), {0, 0, 0, 0, 255, 255, 255, 0, run, 1, 0, 1});
  return out;
}

TEST(ImageLimits, RunLengthBmpFarBeyondItsDataIsRefused) {
  // A two-byte run draws at most 255 pixels; what the data skips is only palette entry 0. A
  // megapixel may be skipped, and 128 pixels more per byte of data.
  auto small = decode_image(rle8_bmp(1024, 1024, 3));
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->u8()[size_t(1023) * 1024 * 3], 255);  // the run starts the bottom row
  EXPECT_EQ(small->u8()[0], 0);
  for (auto [w, h] : {std::pair{1025u, 1024u}, std::pair{14000u, 14000u}}) {
    auto img = decode_image(rle8_bmp(w, h, 3));
    ASSERT_FALSE(img) << w;
    EXPECT_EQ(img.error(), "bmp: image data too short for its size");
  }
}

}  // namespace image_limits_test
}  // namespace vesk
