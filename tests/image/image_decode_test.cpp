#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "image/image.h"
#include "image_test_support.h"

namespace vesk {
namespace image_decode_test {

using test_support::pixel8;
using test_support::read_image_fixture;
using test_support::ref_pixel;
using test_support::Rgb;

std::vector<std::string> all_fixtures() {
  std::vector<std::string> names;
  DIR* d = opendir((std::string(VESK_TEST_DATA) + "/images").c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n[0] != '.' && n != "README.md") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Files holding the 8 × 6 reference picture losslessly (alpha, where present, dropped).
TEST(DecodeImage, LosslessFilesGiveTheReferencePixels) {
  const char* files[] = {
      "ref.png",       "ref_rgba.png",   "ref.tif",       "ref_lzw.tif",      "ref_rgba.tif",
      "ref.bmp",       "ref.tga",        "ref_rle.tga",   "ref.ppm",          "ref.ff",
      "ref.qoi",       "ref_rgba.qoi",   "lossless.webp", "lossless_alpha.webp", "anim.gif",
      "anim.webp",     "two_entries.ico", "bmp_entries.ico", "ref_bgra.dds",  "ref_palette.tif",
      "bmp_topdown24.bmp", "bmp_v5_alpha.bmp", "bmp_os2_24.bmp", "bmp_os2_8.bmp", "bmp_rle8.bmp",
  };
  for (const char* name : files) {
    SCOPED_TRACE(name);
    auto img = decode_image(read_image_fixture(name));
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(img->width(), 8u);
    ASSERT_EQ(img->height(), 6u);
    Image rgb = to_rgb8(*img);
    int wrong = 0;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) wrong += pixel8(rgb, x, y) != ref_pixel(x, y);
    if (std::string(name) == "ref_palette.tif") {
      EXPECT_LE(wrong, 48);  // quantized: only the size matters
    } else {
      EXPECT_EQ(wrong, 0) << "first pixel " << pixel8(rgb, 0, 0).r << "," << pixel8(rgb, 0, 0).g
                          << "," << pixel8(rgb, 0, 0).b;
    }
  }
}

TEST(DecodeImage, SampleDepthFollowsTheFile) {
  struct Case {
    const char* file;
    SampleType type;
    uint32_t w, h;
  } cases[] = {
      {"ref.png", SampleType::U8, 8, 6},       {"grey16.png", SampleType::U16, 4, 2},
      {"grey16.tif", SampleType::U16, 4, 2},   {"ref.ff", SampleType::U16, 8, 6},
      {"p6_16bit.ppm", SampleType::U16, 1, 1}, {"flat.hdr", SampleType::F32, 4, 1},
      {"small.exr", SampleType::F32, 4, 2},    {"photo_plain.jpg", SampleType::U8, 64, 48},
      {"photo_progressive.jpg", SampleType::U8, 64, 48}, {"grey.jpg", SampleType::U8, 64, 48},
      {"lossy.webp", SampleType::U8, 64, 48},  {"screenshot_1920x1080.png", SampleType::U8, 1920, 1080},
      {"ref_palette.png", SampleType::U8, 8, 6}, {"ref_palette.bmp", SampleType::U8, 8, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto img = decode_image(read_image_fixture(c.file));
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->sample_type(), c.type);
    EXPECT_EQ(img->width(), c.w);
    EXPECT_EQ(img->height(), c.h);
    EXPECT_EQ(img->sample_count(), size_t(c.w) * c.h * 3);
  }
}

TEST(DecodeImage, SixteenBitGreyKeepsItsSamples) {
  const uint16_t want[] = {0, 1000, 32768, 65535, 257, 128, 129, 65280};
  for (const char* name : {"grey16.png", "grey16.tif"}) {
    SCOPED_TRACE(name);
    auto img = decode_image(read_image_fixture(name));
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(img->sample_type(), SampleType::U16);
    for (int i = 0; i < 8; ++i)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(img->u16()[i * 3 + c], want[i]) << i;
    // 16 to 8 bits rounds: 128 -> 0, 129 -> 1, 65280 -> 254.
    Image rgb = to_rgb8(*img);
    EXPECT_EQ(rgb.u8()[5 * 3], 0);
    EXPECT_EQ(rgb.u8()[6 * 3], 1);
    EXPECT_EQ(rgb.u8()[7 * 3], 254);
    EXPECT_EQ(rgb.u8()[2 * 3], 128);
  }
}

TEST(DecodeImage, NetpbmKinds) {
  struct Case {
    const char* file;
    std::vector<Rgb> pixels;
  } cases[] = {
      // 1 is black in bitmaps.
      {"p1.pbm", {{0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {255, 255, 255}}},
      {"p4.pbm", {{0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {255, 255, 255}}},
      // maxval 15 is scaled to 8 bits with rounding.
      {"p2.pgm", {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}}},
      {"p5.pgm", {{0, 0, 0}, {64, 64, 64}, {128, 128, 128}, {255, 255, 255}}},
      {"p3.ppm", {{255, 0, 0}, {0, 0, 255}}},
      {"rgba.pam", {{10, 20, 30}, {40, 50, 60}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto img = decode_image(read_image_fixture(c.file));
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(size_t(img->width()) * img->height(), c.pixels.size());
    for (size_t i = 0; i < c.pixels.size(); ++i)
      EXPECT_EQ(pixel8(*img, uint32_t(i % img->width()), uint32_t(i / img->width())), c.pixels[i]) << i;
  }
  auto wide = decode_image(read_image_fixture("p6_16bit.ppm"));
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->u16(), (std::vector<uint16_t>{65535, 32768, 0}));
}

TEST(DecodeImage, NetpbmRejectsBadSamples) {
  auto bytes = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); };
  EXPECT_FALSE(decode_image(bytes("P2\n1 1\n15\n16\n")));  // above maxval
  EXPECT_FALSE(decode_image(bytes("P1\n2 1\n1 2\n")));     // not a bit
  EXPECT_FALSE(decode_image(bytes("P2\n1 1\n0\n0\n")));    // maxval 0
  EXPECT_FALSE(decode_image(bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n12345")));
}

TEST(DecodeImage, BlockCompressedDds) {
  // Left block: red/blue halves. Right block: endpoints blue then red, indices 2 and 3. In BC1 a
  // first endpoint not above the second selects the three-colour mode (midpoint, then black); BC3
  // always interpolates thirds.
  struct Case {
    const char* file;
    Rgb index2, index3;
  } cases[] = {
      {"bc1.dds", {128, 0, 128}, {0, 0, 0}},
      {"bc3.dds", {85, 0, 170}, {170, 0, 85}},
  };
  for (const auto& [name, index2, index3] : cases) {
    SCOPED_TRACE(name);
    auto img = decode_image(read_image_fixture(name));
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(img->width(), 8u);
    ASSERT_EQ(img->height(), 4u);
    for (uint32_t y = 0; y < 4; ++y) {
      EXPECT_EQ(pixel8(*img, 0, y), (Rgb{255, 0, 0}));
      EXPECT_EQ(pixel8(*img, 3, y), (Rgb{0, 0, 255}));
      EXPECT_EQ(pixel8(*img, 4, y), index2);
      EXPECT_EQ(pixel8(*img, 7, y), index3);
    }
  }
}

TEST(DecodeImage, HighDynamicRangeIsLinearClampedAndRounded) {
  auto flat = decode_image(read_image_fixture("flat.hdr"));
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ(flat->f32(), (std::vector<float>{0, 0, 0, 0.5f, 0.5f, 0.5f, 1, 1, 1, 4, 4, 4}));
  // No gamma: 0.5 becomes 128 (127.5 rounded away from zero), values above 1 saturate.
  EXPECT_EQ(to_rgb8(*flat).u8(), (std::vector<uint8_t>{0, 0, 0, 128, 128, 128, 255, 255, 255, 255, 255, 255}));

  auto rle = decode_image(read_image_fixture("rle.hdr"));
  ASSERT_TRUE(rle) << rle.error();
  ASSERT_EQ(rle->width(), 16u);
  Image rgb = to_rgb8(*rle);
  EXPECT_EQ(pixel8(rgb, 0, 1), (Rgb{64, 128, 255}));
  EXPECT_EQ(pixel8(rgb, 15, 1), (Rgb{255, 0, 0}));

  auto exr = decode_image(read_image_fixture("small.exr"));
  ASSERT_TRUE(exr) << exr.error();
  EXPECT_EQ(exr->f32()[3], 1.0f);
  EXPECT_EQ(exr->f32()[4], 2.0f);
  EXPECT_EQ(exr->f32()[5], -1.0f);
  Image e8 = to_rgb8(*exr);
  EXPECT_EQ(pixel8(e8, 0, 0), (Rgb{0, 64, 128}));
  EXPECT_EQ(pixel8(e8, 1, 0), (Rgb{255, 255, 0}));
  EXPECT_EQ(pixel8(e8, 3, 1), (Rgb{128, 128, 128}));

  // tools/make_exr_fixture.cpp: 1500 x 1000, its data window at (-2, 5), read in bands of rows.
  auto bands = decode_image(read_image_fixture("exr_bands.exr"));
  ASSERT_TRUE(bands) << bands.error();
  ASSERT_EQ(bands->width(), 1500u);
  ASSERT_EQ(bands->height(), 1000u);
  int wrong = 0;
  for (uint32_t y = 0; y < 1000; ++y)
    for (uint32_t x = 0; x < 1500; ++x) {
      const float* p = &bands->f32()[(size_t(y) * 1500 + x) * 3];
      wrong += p[0] != float(y) / 1024 || p[1] != 0.25f || p[2] != float(x % 8) / 8;
    }
  EXPECT_EQ(wrong, 0);
}

TEST(DecodeImage, IconDecodesItsLargestEntry) {
  // two_entries.ico: a 4 × 3 BMP entry and an 8 × 6 PNG entry; bmp_entries.ico: 8 × 6 first.
  for (const char* name : {"two_entries.ico", "bmp_entries.ico"}) {
    auto info = probe_image(read_image_fixture(name));
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->format, ImageFormat::Ico);
    EXPECT_EQ(info->width, 8u);
    EXPECT_EQ(info->height, 6u);
  }
}

TEST(DecodeImage, TruncatedFilesAreErrors) {
  // Cut every fixture in the middle of its data (and right after its first bytes).
  for (const std::string& name : all_fixtures()) {
    SCOPED_TRACE(name);
    auto bytes = read_image_fixture(name);
    ASSERT_TRUE(decode_image(bytes)) << "the whole file must decode";
    for (size_t cut : {bytes.size() / 2, size_t(16)}) {
      if (cut >= bytes.size()) continue;
      std::vector<uint8_t> part(bytes.begin(), bytes.begin() + ptrdiff_t(cut));
      auto img = decode_image(part);
      EXPECT_FALSE(img) << "cut at " << cut << " of " << bytes.size();
    }
  }
}

std::vector<uint8_t> concat(std::initializer_list<std::string_view> parts) {
  std::vector<uint8_t> out;
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string le32(uint32_t v) {
  return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
std::string le16(uint16_t v) { return {char(v), char(v >> 8)}; }

// Headers declaring 100,000 × 100,000 pixels (or the largest the format can state) with no data.
std::vector<std::pair<std::string, std::vector<uint8_t>>> lying_headers() {
  const uint32_t n = 100000;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  std::string png_ihdr = be32(13) + "IHDR" + be32(n) + be32(n) + std::string("\x08\x02\0\0\0", 5) + be32(0);
  out.emplace_back("png", concat({std::string_view("\x89PNG\r\n\x1a\n", 8), png_ihdr}));
  out.emplace_back("jpeg", concat({std::string_view("\xff\xd8\xff\xc0\x00\x11\x08", 7),
                                   std::string("\xc3\x50\xc3\x50", 4), std::string(10, '\1')}));
  out.emplace_back("gif", concat({"GIF89a", le16(65535), le16(65535), std::string(3, '\0')}));
  out.emplace_back("bmp", concat({"BM", le32(0), le32(0), le32(54), le32(40), le32(n), le32(n),
                                  le16(1), le16(24), std::string(24, '\0')}));
  out.emplace_back("pnm", concat({"P6\n100000 100000\n255\n"}));
  out.emplace_back("pam", concat({"P7\nWIDTH 100000\nHEIGHT 100000\nDEPTH 3\nMAXVAL 255\nENDHDR\n"}));
  out.emplace_back("farbfeld", concat({"farbfeld", be32(n), be32(n)}));
  out.emplace_back("qoi", concat({"qoif", be32(n), be32(n), std::string("\x03\x00", 2)}));
  out.emplace_back("hdr", concat({"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 100000 +X 100000\n"}));
  std::string dds = "DDS " + le32(124) + le32(0x1007) + le32(n) + le32(n) + std::string(108, '\0');
  out.emplace_back("dds", concat({dds}));
  out.emplace_back("tga", concat({std::string("\0\0\x02", 3), std::string(9, '\0'), le16(65535),
                                  le16(65535), std::string("\x18\x00", 2)}));
  std::string tiff = std::string("II*\0", 4) + le32(8) + le16(2) + le16(256) + le16(4) + le32(1) +
                     le32(n) + le16(257) + le16(4) + le32(1) + le32(n) + le32(0);
  out.emplace_back("tiff", concat({tiff}));
  std::string exr_attrs = std::string("dataWindow\0box2i\0", 17) + le32(16) + le32(0) + le32(0) +
                          le32(n - 1) + le32(n - 1) + std::string(1, '\0');
  out.emplace_back("openexr", concat({std::string("\x76\x2f\x31\x01\x02\0\0\0", 8), exr_attrs}));
  // VP8X canvas of 16384 × 16384 (the largest WebP can declare).
  std::string vp8x = "VP8X" + le32(10) + std::string(4, '\0') + std::string("\xff\x3f\x00\xff\x3f\x00", 6);
  out.emplace_back("webp", concat({"RIFF", le32(4 + uint32_t(vp8x.size())), "WEBP", vp8x}));
  std::vector<uint8_t> png = out[0].second;
  std::string ico = std::string("\0\0\1\0\1\0", 6) + std::string("\0\0\0\0", 4) + le16(1) + le16(32) +
                    le32(uint32_t(png.size())) + le32(22);
  out.emplace_back("ico", concat({ico, std::string_view(reinterpret_cast<char*>(png.data()), png.size())}));
  return out;
}

TEST(DecodeImage, HeadersOverThePixelCapAreRefusedBeforeDecoding) {
  for (const auto& [name, bytes] : lying_headers()) {
    SCOPED_TRACE(name);
    auto info = probe_image(bytes);
    ASSERT_TRUE(info) << info.error();
    EXPECT_GT(uint64_t(info->width) * info->height, kMaxImagePixels);
    auto img = decode_image(bytes);
    ASSERT_FALSE(img);
    EXPECT_NE(img.error().find("image too large"), std::string::npos) << img.error();
  }
}

TEST(DecodeImage, PixelCapBoundary) {
  // Exactly 200,000,000 pixels passes the cap and fails later for lack of data.
  auto at_cap = concat({"P6\n20000 10000\n255\n"});
  auto img = decode_image(at_cap);
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().find("too large"), std::string::npos) << img.error();
  auto over = concat({"P6\n20001 10000\n255\n"});
  img = decode_image(over);
  ASSERT_FALSE(img);
  EXPECT_NE(img.error().find("too large"), std::string::npos) << img.error();
}

TEST(DecodeImage, NonImagesAreErrors) {
  std::vector<uint8_t> png_on_noise(600);
  std::memcpy(png_on_noise.data(), "\x89PNG\r\n\x1a\n", 8);
  for (size_t i = 8; i < png_on_noise.size(); ++i) png_on_noise[i] = uint8_t(i * 7919 % 251);
  std::vector<std::vector<uint8_t>> inputs = {
      {},
      concat({"hello, this is a plain text file\n"}),
      concat({"%PDF-1.7\n"}),
      png_on_noise,
      concat({"BM"}),
      concat({"P6\n-3 2\n255\n"}),
  };
  for (const auto& in : inputs) EXPECT_FALSE(decode_image(in));
}

TEST(DecodeImage, FuzzFindings) {
  // A classic TIFF whose last entry claims an 8-byte width: the value does not fit the entry.
  std::string tiff = std::string("II*\0", 4) + le32(8) + le16(1) + le16(256) + le16(16) + le32(1) + le32(7);
  EXPECT_FALSE(decode_image(concat({tiff})));

  // An OpenEXR header whose only chunk is missing: the library would invent the pixels.
  std::string chlist = std::string("R\0", 2) + le32(1) + std::string(4, '\0') + le32(1) + le32(1) +
                       std::string(1, '\0');
  std::string exr = std::string("\x76\x2f\x31\x01\x02\0\0\0", 8) + std::string("channels\0chlist\0", 16) +
                    le32(uint32_t(chlist.size())) + chlist + std::string("dataWindow\0box2i\0", 17) +
                    le32(16) + le32(0) + le32(0) + le32(99999) + le32(0) + std::string(1, '\0') +
                    std::string(8, '\0') + std::string(40, '8');
  auto img = decode_image(concat({exr}));
  ASSERT_FALSE(img);
  EXPECT_NE(img.error().find("truncated"), std::string::npos) << img.error();
}

TEST(DecodeImage, BmpPalettesRunsAndMasks) {
  // tools/make_bmp_fixtures.py: the palettes hold (16i, 255 - 16i, 7i), each modulo 256.
  auto pal = [](int i) { return Rgb{16 * i % 256, (255 - 16 * i + 4096) % 256, 7 * i % 256}; };
  struct Case {
    const char* file;
    uint32_t w, h;
    std::vector<Rgb> pixels;  // rows top to bottom
  } cases[] = {
      // OS/2 1.x: sixteen 3-byte palette entries, the last four in use on the top row.
      {"bmp_os2_4.bmp", 4, 2, {pal(12), pal(13), pal(14), pal(15), pal(0), pal(1), pal(2), pal(3)}},
      // RLE4: what a delta skips and what follows an early end of line take palette entry 0.
      {"bmp_rle4.bmp", 6, 3,
       {pal(0), pal(0), pal(9), pal(9), pal(0), pal(0),
        pal(3), pal(4), pal(5), pal(0), pal(0), pal(0),
        pal(1), pal(2), pal(1), pal(2), pal(1), pal(2)}},
      // 5-bit channels widened by repeating their bits: 1 -> 8, 16 -> 132.
      {"bmp_rgb16.bmp", 4, 1, {{0, 0, 0}, {8, 8, 8}, {132, 132, 132}, {255, 255, 255}}},
      // OS/2 2.x: the 40-byte header extended to 64 bytes, 4-byte palette entries.
      {"bmp_os22_1.bmp", 8, 2, {pal(0), pal(1), pal(0), pal(1), pal(0), pal(1), pal(0), pal(1),
                                pal(1), pal(0), pal(1), pal(0), pal(1), pal(0), pal(1), pal(0)}},
      {"bmp_os22_4.bmp", 8, 2, {pal(8), pal(9), pal(10), pal(11), pal(12), pal(13), pal(14), pal(15),
                                pal(0), pal(1), pal(2), pal(3), pal(4), pal(5), pal(6), pal(7)}},
      {"bmp_os22_8.bmp", 8, 2, {pal(200), pal(201), pal(202), pal(203), pal(204), pal(205), pal(206), pal(207),
                                pal(0), pal(1), pal(2), pal(3), pal(4), pal(5), pal(6), pal(7)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto img = decode_image(read_image_fixture(c.file));
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(img->width(), c.w);
    ASSERT_EQ(img->height(), c.h);
    for (uint32_t i = 0; i < c.w * c.h; ++i) {
      Rgb got = pixel8(*img, i % c.w, i / c.w), want = c.pixels[i];
      EXPECT_EQ(got, want) << i << ": " << got.r << "," << got.g << "," << got.b;
    }
  }
}

TEST(DecodeImage, JpegEndingEarlyIsAnErrorStrayBytesAreNot) {
  // Cut in half and closed with an end marker: the decoder meets the marker while a scan still
  // needs data, and would fill the rest with grey.
  for (const char* name : {"photo_plain.jpg", "photo_progressive.jpg", "photo_camera_exif.jpg", "grey.jpg"}) {
    SCOPED_TRACE(name);
    auto bytes = read_image_fixture(name);
    auto whole = decode_image(bytes);
    ASSERT_TRUE(whole) << whole.error();
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + ptrdiff_t(bytes.size() / 2));
    cut.insert(cut.end(), {0xff, 0xd9});
    auto img = decode_image(cut);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error(), "jpeg: truncated image data");
    // Bytes before a marker (common in camera files) are skipped with a warning that is benign.
    std::vector<uint8_t> stray(bytes.begin(), bytes.end() - 2);
    stray.insert(stray.end(), {0x00, 0x12, 0x34, 0xff, 0xd9});
    auto kept = decode_image(stray);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, *whole);
  }
}

TEST(DecodeImage, ProgressiveJpegCutBetweenScansIsAnError) {
  // Closed with an end marker right after a whole scan, the decoder warns of nothing: the
  // coefficients the missing scans would have refined give the image away. Every cut of the
  // fixture (ten scans) fails; the whole file decodes.
  auto bytes = read_image_fixture("photo_progressive.jpg");
  ASSERT_TRUE(decode_image(bytes));
  int cuts = 0;
  for (size_t p = 0; p + 1 < bytes.size(); ++p) {
    if (bytes[p] != 0xff || bytes[p + 1] != 0xda) continue;
    SCOPED_TRACE(p);
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + ptrdiff_t(p));
    cut.insert(cut.end(), {0xff, 0xd9});
    auto img = decode_image(cut);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error(), cuts == 0 ? "jpeg: image data too short for its size" : "jpeg: truncated image data");
    ++cuts;
  }
  EXPECT_EQ(cuts, 10);
}

TEST(DecodeImage, CmykJpegInksBecomeRgb) {
  // Adobe's inverted inks: red = C × K / 255 on the stored values.
  auto img = decode_image(read_image_fixture("cmyk_quadrants.jpg"));
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->width(), 16u);
  struct Case {
    uint32_t x, y;
    Rgb want;
  } cases[] = {{3, 3, {255, 0, 0}}, {12, 3, {0, 255, 0}}, {3, 12, {0, 0, 255}}, {12, 12, {255, 255, 255}}};
  for (const auto& c : cases) {
    Rgb got = pixel8(*img, c.x, c.y);
    EXPECT_NEAR(got.r, c.want.r, 2) << c.x << "," << c.y;
    EXPECT_NEAR(got.g, c.want.g, 2) << c.x << "," << c.y;
    EXPECT_NEAR(got.b, c.want.b, 2) << c.x << "," << c.y;
  }
}

TEST(DecodeImage, GifFirstFrameOnItsScreen) {
  // A 4 × 3 screen with background index 3 (blue) and a 2 × 1 frame at (1, 1): a red pixel, then
  // one of the transparent index, which stays black. The screen outside the frame is blue.
  auto img = decode_image(read_image_fixture("gif_background.gif"));
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->width(), 4u);
  ASSERT_EQ(img->height(), 3u);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      Rgb want = y != 1 || (x != 1 && x != 2) ? Rgb{0, 0, 255} : x == 1 ? Rgb{255, 0, 0} : Rgb{0, 0, 0};
      EXPECT_EQ(pixel8(*img, x, y), want) << x << "," << y;
    }
}

TEST(DecodeImage, GifFrameReachingPastItsScreenGrowsIt) {
  // A 4 × 3 screen (background index 0) and a 3 × 2 red frame at (2, 2): the screen grows to
  // 5 × 4 to hold it, as the common readers do.
  const std::vector<uint8_t> file = {
      'G', 'I', 'F', '8', '9', 'a', 4, 0, 3, 0, 0x81, 0, 0, 0, 0, 0, 255, 0, 0, 9, 9, 9, 0, 0, 255,
      0x2c, 2, 0, 2, 0, 3, 0, 2, 0, 0,  // the frame: left, top, width, height, no local table
      2, 5, 0x0c, 0xc3, 0x30, 0x0c, 0x53, 0, 0x3b};  // six pixels of index 1
  auto img = decode_image(file);
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->width(), 5u);
  ASSERT_EQ(img->height(), 4u);
  auto info = probe_image(file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 5u);
  EXPECT_EQ(info->height, 4u);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 5; ++x)
      EXPECT_EQ(pixel8(*img, x, y), (x >= 2 && y >= 2 ? Rgb{255, 0, 0} : Rgb{0, 0, 0})) << x << "," << y;
}

// Files one defect away from a valid image (tools/make_decoder_fixtures.py): Huffman tables that
// overflow or go undefined (a JPEG reader that trusts them writes past its tables or reads memory
// it never set, and whether that crashes depends on what the heap held before), a PNG row with an
// unknown filter or missing, a GIF frame (past its screen, which grows to hold it) whose data
// ends early or with an impossible code size. Decoded
// over and over in one process, each stays an error and a valid file read after them is intact.
TEST(DecodeImage, HostileFilesAreErrorsAndLeaveTheProcessSound) {
  const std::string dir = std::string(VESK_TEST_DATA) + "/images_hostile/";
  const char* hostile[] = {
      "jpeg_dc_257_codes.jpg", "jpeg_ac_4080_codes.jpg", "jpeg_oversubscribed.jpg", "jpeg_undefined_table.jpg",
      "png_bad_filter.png",    "png_short_data.png",     "gif_frame_outside.gif",   "gif_bad_code_size.gif",
  };
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  auto before = decode_image(read_image_fixture("photo_plain.jpg"));
  ASSERT_TRUE(before) << before.error();
  for (int round = 0; round < 20; ++round) {
    for (const char* name : hostile) {
      SCOPED_TRACE(name);
      auto bytes = read(dir + name);
      ASSERT_FALSE(bytes.empty());
      EXPECT_FALSE(decode_image(bytes));
    }
    auto after = decode_image(read_image_fixture("photo_plain.jpg"));
    ASSERT_TRUE(after) << after.error();
    EXPECT_TRUE(*after == *before);
  }
}

TEST(DecodeImage, GuessesFormatsFromSignatures) {
  struct Case {
    const char* file;
    std::optional<ImageFormat> want;
  } cases[] = {
      {"ref.png", ImageFormat::Png},      {"photo_plain.jpg", ImageFormat::Jpeg},
      {"anim.gif", ImageFormat::Gif},     {"lossy.webp", ImageFormat::WebP},
      {"ref.tif", ImageFormat::Tiff},     {"ref.bmp", ImageFormat::Bmp},
      {"two_entries.ico", ImageFormat::Ico}, {"p1.pbm", ImageFormat::Pnm},
      {"rgba.pam", ImageFormat::Pnm},     {"ref.tga", std::nullopt},
      {"bc1.dds", ImageFormat::Dds},      {"flat.hdr", ImageFormat::Hdr},
      {"small.exr", ImageFormat::OpenExr}, {"ref.ff", ImageFormat::Farbfeld},
      {"ref.qoi", ImageFormat::Qoi},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(guess_image_format(read_image_fixture(c.file)), c.want);
  }
  auto tga = probe_image(read_image_fixture("ref.tga"));
  ASSERT_TRUE(tga);
  EXPECT_EQ(tga->format, ImageFormat::Tga);
}

TEST(DecodeImage, NamesFormatsFromExtensions) {
  const std::pair<std::string_view, std::optional<ImageFormat>> cases[] = {
      {".png", ImageFormat::Png},   {".JPG", ImageFormat::Jpeg},    {".Jfif", ImageFormat::Jpeg},
      {".jpe", ImageFormat::Jpeg},  {".tif", ImageFormat::Tiff},    {".TIFF", ImageFormat::Tiff},
      {".pam", ImageFormat::Pnm},   {".pgm", ImageFormat::Pnm},     {".tga", ImageFormat::Tga},
      {".exr", ImageFormat::OpenExr}, {".ff", ImageFormat::Farbfeld}, {".qoi", ImageFormat::Qoi},
      {"", std::nullopt},           {".", std::nullopt},            {".txt", std::nullopt},
      {".pn", std::nullopt},        {".png\xff", std::nullopt},
  };
  for (const auto& [ext, want] : cases) EXPECT_EQ(image_format_of_extension(ext), want) << ext;
}

}  // namespace image_decode_test
}  // namespace vesk
