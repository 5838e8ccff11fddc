// One TIFF picture stored in every layout a writer may choose (strips of several rows, tiles of
// 16 × 16 and 32 × 32, interleaved or separate planes, uncompressed or deflated, any Orientation)
// decodes to the same pixels; unassociated alpha leaves the colour as stored, associated alpha
// is divided out. The files are built here.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/image.h"

namespace vesk {
namespace tiff_layout_test {

struct TiffLayout {
  const char* name;
  bool tiled = false;
  uint32_t block_width = 0, block_height = 0;  // a tile, or (strips) the rows per strip
  bool separate = false;
  bool deflate = false;
  uint16_t orientation = 1;
};

// A little-endian TIFF of w × h pixels of `samples` 8-bit samples (`pixels` interleaved, rows
// top to bottom), RGB (or grey for one sample), its samples past the colours of the kind
// `extra` (0 none, 1 associated alpha, 2 unassociated alpha), laid out as `layout` says.
std::vector<uint8_t> layout_tiff(uint32_t w, uint32_t h, uint16_t samples, uint16_t extra,
                                 const std::vector<uint8_t>& pixels, const TiffLayout& layout) {
  const uint32_t bw = layout.tiled ? layout.block_width : w;
  const uint32_t bh = layout.block_height;
  const uint32_t across = (w + bw - 1) / bw, down = (h + bh - 1) / bh;
  const uint32_t planes = layout.separate ? samples : 1;
  const uint32_t per_pixel = layout.separate ? 1 : samples;
  // Blocks in file order: plane by plane, rows of blocks top to bottom, left to right.
  std::vector<std::vector<uint8_t>> blocks;
  for (uint32_t p = 0; p < planes; ++p)
    for (uint32_t by = 0; by < down; ++by)
      for (uint32_t bx = 0; bx < across; ++bx) {
        // Tiles are always whole (padded with zeros); the last strip holds only its rows.
        const uint32_t rows = layout.tiled ? bh : std::min(bh, h - by * bh);
        std::vector<uint8_t> block(size_t(bw) * rows * per_pixel, 0);
        for (uint32_t r = 0; r < rows; ++r)
          for (uint32_t c = 0; c < bw; ++c) {
            const uint32_t x = bx * bw + c, y = by * bh + r;
            if (x >= w || y >= h) continue;
            for (uint32_t s = 0; s < per_pixel; ++s)
              block[(size_t(r) * bw + c) * per_pixel + s] =
                  pixels[(size_t(y) * w + x) * samples + (layout.separate ? p : s)];
          }
        if (layout.deflate) {
          uLongf size = compressBound(uLong(block.size()));
          std::vector<uint8_t> packed(size);
          EXPECT_EQ(compress2(packed.data(), &size, block.data(), uLong(block.size()), 9), Z_OK);
          packed.resize(size);
          block = packed;
        }
        blocks.push_back(block);
      }

  struct Entry {
    uint16_t tag, type;  // 3 SHORT, 4 LONG
    std::vector<uint32_t> values;
  };
  std::vector<uint32_t> offsets, counts, bits(samples, 8);
  for (const auto& b : blocks) counts.push_back(uint32_t(b.size()));
  offsets.assign(blocks.size(), 0);  // filled in below
  std::vector<Entry> entries = {
      {256, 4, {w}}, {257, 4, {h}}, {258, 3, bits}, {259, 3, {layout.deflate ? 8u : 1u}},
      {262, 3, {samples >= 3 ? 2u : 1u}}, {274, 3, {layout.orientation}}, {277, 3, {samples}},
      {284, 3, {layout.separate ? 2u : 1u}},
  };
  if (layout.tiled) {
    entries.push_back({322, 4, {bw}});
    entries.push_back({323, 4, {bh}});
    entries.push_back({324, 4, offsets});
    entries.push_back({325, 4, counts});
  } else {
    entries.push_back({273, 4, offsets});
    entries.push_back({278, 4, {bh}});
    entries.push_back({279, 4, counts});
  }
  if (extra) entries.push_back({338, 3, std::vector<uint32_t>(samples - (samples >= 3 ? 3 : 1), extra)});
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });

  // Header, directory, values that do not fit in an entry, then the blocks.
  auto size_of = [](const Entry& e) { return e.values.size() * (e.type == 3 ? 2 : 4); };
  uint32_t at = 8 + 2 + uint32_t(entries.size()) * 12 + 4;
  std::vector<uint32_t> value_at(entries.size(), 0);
  for (size_t i = 0; i < entries.size(); ++i)
    if (size_of(entries[i]) > 4) value_at[i] = at, at += uint32_t(size_of(entries[i]));
  for (auto& e : entries)
    if (e.tag == 273 || e.tag == 324) {
      uint32_t data = at;
      for (size_t i = 0; i < blocks.size(); ++i) e.values[i] = data, data += counts[i];
    }
  std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  put(uint32_t(entries.size()), 2);
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    put(e.tag, 2), put(e.type, 2), put(uint32_t(e.values.size()), 4);
    if (size_of(e) > 4) {
      put(value_at[i], 4);
    } else {
      size_t used = 0;
      for (uint32_t v : e.values) put(v, e.type == 3 ? 2 : 4), used += e.type == 3 ? 2 : 4;
      put(0, int(4 - used));
    }
  }
  put(0, 4);
  for (const Entry& e : entries)
    if (size_of(e) > 4)
      for (uint32_t v : e.values) put(v, e.type == 3 ? 2 : 4);
  for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Every layout of the tests: strips of one, five and all rows; 16 × 16 tiles (their 768 bytes
// of RGB samples are no multiple of libtiff's raw buffer rounding) and 32 × 32 tiles; planes
// interleaved or separate; deflated; turned by the Orientation tag.
std::vector<TiffLayout> tiff_layouts(uint32_t h) {
  std::vector<TiffLayout> all;
  for (bool separate : {false, true}) {
    for (uint32_t rows : {1u, 5u, h}) {
      TiffLayout l{"strips", false, 0, rows, separate};
      all.push_back(l);
    }
    for (uint32_t side : {16u, 32u})
      for (bool deflate : {false, true}) all.push_back({"tiles", true, side, side, separate, deflate});
    all.push_back({"deflated strips", false, 0, 4, separate, true});
    for (uint16_t orientation : {3, 6, 8}) {
      all.push_back({"strips, turned", false, 0, 5, separate, false, orientation});
      all.push_back({"tiles, turned", true, 16, 16, separate, false, orientation});
    }
  }
  return all;
}

std::string describe_tiff_layout(const TiffLayout& l) {
  return std::string(l.name) + (l.separate ? ", separate planes" : ", interleaved") +
         (l.tiled ? ", " + std::to_string(l.block_width) + " x " + std::to_string(l.block_height)
                  : ", " + std::to_string(l.block_height) + " rows") +
         (l.deflate ? ", deflate" : "") + ", orientation " + std::to_string(l.orientation);
}

// A 37 × 21 picture (no multiple of any block size): colours that vary across it and an alpha
// that runs from 0 to 255 (0 on the first column).
constexpr uint32_t kTiffW = 37, kTiffH = 21;
uint8_t tiff_colour(uint32_t x, uint32_t y, uint32_t c) { return uint8_t((x * 7 + y * 11 + c * 80) % 256); }
uint8_t tiff_alpha(uint32_t x, uint32_t y) { return x == 0 ? 0 : uint8_t((x * 13 + y * 5) % 256); }

TEST(TiffLayouts, OnePictureGivesTheSamePixelsInEveryLayout) {
  for (uint16_t samples : {1, 3, 4}) {
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < kTiffH; ++y)
      for (uint32_t x = 0; x < kTiffW; ++x)
        for (uint32_t s = 0; s < samples; ++s)
          pixels.push_back(s == 3 ? tiff_alpha(x, y) : tiff_colour(x, y, s));
    for (const TiffLayout& layout : tiff_layouts(kTiffH)) {
      SCOPED_TRACE(std::to_string(samples) + " samples, " + describe_tiff_layout(layout));
      // Four samples: RGB and unassociated alpha, which leaves the colour as stored.
      auto img = decode_image(layout_tiff(kTiffW, kTiffH, samples, samples == 4 ? 2 : 0, pixels, layout));
      ASSERT_TRUE(img) << img.error();
      ASSERT_EQ(img->width(), kTiffW);
      ASSERT_EQ(img->height(), kTiffH);
      ASSERT_EQ(img->sample_type(), SampleType::U8);
      int wrong = 0;
      for (uint32_t y = 0; y < kTiffH; ++y)
        for (uint32_t x = 0; x < kTiffW; ++x)
          for (uint32_t c = 0; c < 3; ++c)
            wrong += img->u8()[(size_t(y) * kTiffW + x) * 3 + c] != tiff_colour(x, y, samples == 1 ? 0 : c);
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST(TiffLayouts, AssociatedAlphaIsDividedOut) {
  // Stored premultiplied (rounded); read back within one level of the colour, black where the
  // alpha is 0, in every layout.
  std::vector<uint8_t> pixels;
  for (uint32_t y = 0; y < kTiffH; ++y)
    for (uint32_t x = 0; x < kTiffW; ++x) {
      const uint32_t a = tiff_alpha(x, y);
      for (uint32_t c = 0; c < 3; ++c) pixels.push_back(uint8_t((tiff_colour(x, y, c) * a + 127) / 255));
      pixels.push_back(uint8_t(a));
    }
  for (const TiffLayout& layout : tiff_layouts(kTiffH)) {
    SCOPED_TRACE(describe_tiff_layout(layout));
    auto img = decode_image(layout_tiff(kTiffW, kTiffH, 4, 1, pixels, layout));
    ASSERT_TRUE(img) << img.error();
    int wrong = 0;
    for (uint32_t y = 0; y < kTiffH; ++y)
      for (uint32_t x = 0; x < kTiffW; ++x)
        for (uint32_t c = 0; c < 3; ++c) {
          const int got = img->u8()[(size_t(y) * kTiffW + x) * 3 + c];
          const int want = tiff_alpha(x, y) == 0 ? 0 : tiff_colour(x, y, c);
          // The alpha sets the precision left: a colour times 3/255 comes back to within 255/6.
          const int slack = tiff_alpha(x, y) == 0 ? 0 : 1 + 255 / (2 * tiff_alpha(x, y));
          wrong += std::abs(got - want) > slack;
        }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace tiff_layout_test
}  // namespace vesk
