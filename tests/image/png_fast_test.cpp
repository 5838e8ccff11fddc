// The fast PNG decoder against the PNG library (libspng): for every file it takes, the same pixels
// and size; every file it leaves gives the library's result through the combined path.
#include <gtest/gtest.h>
#include <zlib.h>

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "image/image_internal.h"
#include "image/image_test_support.h"

namespace vesk {
namespace png_fast_test {

// ---------------------------------------------------------------------------------------------
// Writing PNG files.

struct Chunk {
  std::string type;
  std::vector<uint8_t> body;
};

using test_support::put32;

std::vector<uint8_t> png_file(const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> out = {137, 80, 78, 71, 13, 10, 26, 10};
  for (const Chunk& c : chunks) {
    put32(out, uint32_t(c.body.size()));
    size_t start = out.size();
    out.insert(out.end(), c.type.begin(), c.type.end());
    out.insert(out.end(), c.body.begin(), c.body.end());
    put32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
  }
  return out;
}

std::vector<uint8_t> zlib_stream(const std::vector<uint8_t>& raw, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
  std::vector<uint8_t> out(deflateBound(&z, uLong(raw.size())));
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = uInt(raw.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A zlib stream around raw deflate data.
std::vector<uint8_t> zlib_wrap(const std::vector<uint8_t>& deflate, const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> out = {0x78, 0x01};
  out.insert(out.end(), deflate.begin(), deflate.end());
  put32(out, uint32_t(adler32(1, raw.data(), uInt(raw.size()))));
  return out;
}

// Deflate bits, first bit lowest; Huffman codewords go most significant bit first.
struct BitWriter {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int n = 0;
  void bits(uint32_t v, int k) {
    for (int i = 0; i < k; ++i) one((v >> i) & 1);
  }
  void code(uint32_t c, int len) {
    for (int i = len - 1; i >= 0; --i) one((c >> i) & 1);
  }
  void one(uint32_t bit) {
    acc |= bit << n;
    if (++n == 8) flush();
  }
  void flush() {
    if (n) out.push_back(uint8_t(acc));
    acc = 0;
    n = 0;
  }
};

uint8_t paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

struct Spec {
  uint32_t width = 7, height = 6;
  uint8_t color = 2;      // PNG colour type, 8-bit samples
  int level = 6;
  int strategy = Z_DEFAULT_STRATEGY;
  size_t pieces = 1;      // image data chunks the stream is cut into
  bool transparency = false;
  unsigned palette = 16;  // entries, for colour type 3
};

unsigned channels(uint8_t color) { return color == 2 ? 3 : color == 4 ? 2 : color == 6 ? 4 : 1; }

// Rows of varied samples, row y filtered with filter y % 5.
std::vector<uint8_t> filtered_rows(const Spec& s) {
  const unsigned bpp = channels(s.color);
  const size_t row = size_t(s.width) * bpp;
  std::vector<uint8_t> plain(row * s.height), out;
  for (size_t i = 0; i < plain.size(); ++i) {
    size_t x = (i % row) / bpp, y = i / row, c = i % bpp;
    uint8_t v = uint8_t(x * 37 + y * 91 + c * 53 + (x * y) % 7 + (x > 3 ? 100 : 0));
    plain[i] = s.color == 3 ? uint8_t(v % s.palette) : v;
  }
  std::vector<uint8_t> zeros(row);
  for (uint32_t y = 0; y < s.height; ++y) {
    const uint8_t* cur = &plain[y * row];
    const uint8_t* up = y ? cur - row : zeros.data();
    int filter = int(y % 5);
    out.push_back(uint8_t(filter));
    for (size_t k = 0; k < row; ++k) {
      int a = k >= bpp ? cur[k - bpp] : 0, b = up[k], c = k >= bpp ? up[k - bpp] : 0;
      int predicted = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? paeth(a, b, c) : 0;
      out.push_back(uint8_t(cur[k] - predicted));
    }
  }
  return out;
}

std::vector<uint8_t> header(uint32_t w, uint32_t h, uint8_t color) {
  std::vector<uint8_t> b;
  put32(b, w);
  put32(b, h);
  b.insert(b.end(), {8, color, 0, 0, 0});
  return b;
}

// IHDR, PLTE and tRNS as the PNG format orders them, the image data cut into `pieces` chunks, IEND.
std::vector<Chunk> chunks_for(const Spec& s, const std::vector<uint8_t>& stream) {
  std::vector<Chunk> chunks = {{"IHDR", header(s.width, s.height, s.color)}};
  if (s.color == 3) {
    std::vector<uint8_t> plte;
    for (unsigned i = 0; i < s.palette; ++i) plte.insert(plte.end(), {uint8_t(i * 16), uint8_t(255 - i), uint8_t(i * 7)});
    chunks.push_back({"PLTE", plte});
  }
  if (s.transparency) {
    if (s.color == 3) chunks.push_back({"tRNS", {0, 128, 255}});
    else if (s.color == 0) chunks.push_back({"tRNS", {0, 37}});
    else chunks.push_back({"tRNS", {0, 37, 0, 91, 0, 53}});
  }
  size_t step = (stream.size() + s.pieces - 1) / s.pieces;
  for (size_t at = 0; at < stream.size(); at += step)
    chunks.push_back({"IDAT", std::vector<uint8_t>(stream.begin() + long(at),
                                                   stream.begin() + long(std::min(stream.size(), at + step)))});
  chunks.push_back({"IEND", {}});
  return chunks;
}

std::vector<uint8_t> make_png(const Spec& s) {
  return png_file(chunks_for(s, zlib_stream(filtered_rows(s), s.level, s.strategy)));
}

// ---------------------------------------------------------------------------------------------
// Comparing.

// The fast decoder, when it takes the file, gives the library's image; the combined path gives
// the library's result either way.
void expect_as_library(image::detail::Bytes file, bool expect_taken) {
  auto fast = image::detail::decode_png_fast(file);
  EXPECT_EQ(fast.has_value(), expect_taken) << (fast && !*fast ? fast->error() : "");
  auto lib = image::detail::decode_library(file, ImageFormat::Png);
  if (fast) {
    ASSERT_TRUE(*fast) << fast->error();
    ASSERT_TRUE(lib) << lib.error();
    EXPECT_EQ((*fast)->width(), lib->width());
    EXPECT_EQ((*fast)->height(), lib->height());
    EXPECT_TRUE(**fast == *lib);
  }
  auto both = image::detail::decode_checked(file, ImageFormat::Png);
  // (A refusal may come from the program's checks first, in words of their own.)
  ASSERT_EQ(bool(both), bool(lib)) << (both ? lib.error() : both.error());
  if (both) {
    EXPECT_TRUE(*both == *lib);
  }
}

TEST(PngFast, EveryColourTypeFilterAndLayoutAsTheLibrary) {
  std::vector<Spec> specs;
  for (uint8_t color : {0, 2, 3, 4, 6})
    for (uint32_t width : {1u, 7u, 16u})
      for (bool transparency : {false, true}) {
        if (transparency && (color == 4 || color == 6)) continue;
        Spec s;
        s.color = color;
        s.width = width;
        s.height = 11;
        s.transparency = transparency;
        specs.push_back(s);
      }
  Spec big;  // several deflate blocks, cut into several image data chunks
  big.width = 301;
  big.height = 97;
  big.color = 6;
  big.pieces = 5;
  specs.push_back(big);
  for (int strategy : {Z_FIXED, Z_RLE, Z_HUFFMAN_ONLY, Z_FILTERED}) {
    Spec s = big;
    s.pieces = 1;
    s.color = 2;
    s.strategy = strategy;
    specs.push_back(s);
  }
  Spec stored = big;  // stored blocks
  stored.level = 0;
  stored.color = 0;
  specs.push_back(stored);
  Spec full_palette;
  full_palette.color = 3;
  full_palette.palette = 256;
  full_palette.width = 40;
  specs.push_back(full_palette);
  for (const Spec& s : specs) {
    SCOPED_TRACE("colour " + std::to_string(s.color) + " width " + std::to_string(s.width) +
                 " strategy " + std::to_string(s.strategy) + " level " + std::to_string(s.level) +
                 (s.transparency ? " tRNS" : ""));
    expect_as_library(make_png(s), true);
  }
}

// Files the fast decoder leaves to the library, each one change away from a file it takes.
TEST(PngFast, LeavesWhatItCannotVouchForToTheLibrary) {
  Spec s;
  s.color = 2;
  const std::vector<uint8_t> rows = filtered_rows(s);
  const std::vector<uint8_t> stream = zlib_stream(rows, 6, Z_DEFAULT_STRATEGY);
  auto chunks = [&] { return chunks_for(s, stream); };
  auto with = [&](const std::function<void(std::vector<Chunk>&)>& change) {
    std::vector<Chunk> c = chunks();
    change(c);
    return png_file(c);
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool taken = false;
  };
  std::vector<Case> cases = {
      {"as written", png_file(chunks()), true},
      {"ancillary chunks", with([](auto& c) {
         c.insert(c.begin() + 1, {"tEXt", {'a', 0, 'b'}});
         c.insert(c.end() - 1, {"zzZz", {1, 2}});
       }), true},
      {"wrong Adler-32", with([](auto& c) { c[1].body.back() ^= 1; })},
      {"truncated image data", [&] {
         auto f = png_file(chunks());
         f.resize(f.size() - 30);
         return f;
       }()},
      {"extra image data after the stream", with([](auto& c) { c.insert(c.end() - 1, {"IDAT", {0, 0, 0, 0}}); })},
      {"image data inflating past the rows", with([&](auto& c) {
         auto longer = rows;
         longer.push_back(0);
         c[1].body = zlib_stream(longer, 6, Z_DEFAULT_STRATEGY);
       })},
      {"unknown critical chunk", with([](auto& c) { c.insert(c.begin() + 1, {"ZYXW", {1}}); })},
      {"Apple's CgBI", with([](auto& c) { c.insert(c.begin(), {"CgBI", {0, 0, 0, 0}}); })},
      {"second IHDR", with([](auto& c) { c.insert(c.begin() + 1, c[0]); })},
      {"tRNS after the image data", with([](auto& c) { c.insert(c.end() - 1, {"tRNS", {0, 1, 0, 2, 0, 3}}); })},
      {"tRNS of the wrong size", with([](auto& c) { c.insert(c.begin() + 1, {"tRNS", {0, 1}}); })},
      {"image data apart", with([](auto& c) {
         auto idat = c[1].body;
         c[1].body.resize(idat.size() / 2);
         c.insert(c.begin() + 2, {"tEXt", {'a', 0, 'b'}});
         c.insert(c.begin() + 3, {"IDAT", std::vector<uint8_t>(idat.begin() + long(idat.size() / 2), idat.end())});
       })},
      {"interlaced", with([](auto& c) { c[0].body[12] = 1; })},
      {"16-bit", with([](auto& c) { c[0].body[8] = 16; })},
      {"filter 5", with([&](auto& c) {
         auto bad = rows;
         bad[0] = 5;
         c[1].body = zlib_stream(bad, 6, Z_DEFAULT_STRATEGY);
       })},
      {"no IEND", with([](auto& c) { c.pop_back(); })},
      {"a size the data cannot fill", with([](auto& c) { c[0].body = header(4000, 3000, 2); })},
      {"preset dictionary flag", with([](auto& c) {
         c[1].body[1] = 0x20 | uint8_t(31 - (0x7820 % 31));  // still a valid check value
       })},
  };
  {
    Spec rgba = s;
    rgba.color = 6;
    std::vector<Chunk> c = chunks_for(rgba, zlib_stream(filtered_rows(rgba), 6, Z_DEFAULT_STRATEGY));
    c.insert(c.begin() + 1, {"tRNS", {0, 1, 0, 2, 0, 3}});
    cases.push_back({"tRNS with alpha", png_file(c)});
    Spec grey = s;
    grey.color = 0;
    c = chunks_for(grey, zlib_stream(filtered_rows(grey), 6, Z_DEFAULT_STRATEGY));
    c.insert(c.begin() + 1, {"PLTE", {1, 2, 3}});
    cases.push_back({"palette in a grey image", png_file(c)});
    Spec pal = s;
    pal.color = 3;
    pal.palette = 256;  // rows use indices up to 255; the palette below has 4 entries
    c = chunks_for(pal, zlib_stream(filtered_rows(pal), 6, Z_DEFAULT_STRATEGY));
    c[1].body.resize(12);
    cases.push_back({"index past the palette", png_file(c), false});
    c = chunks_for(pal, zlib_stream(filtered_rows(pal), 6, Z_DEFAULT_STRATEGY));
    std::swap(c[1], c[2]);
    cases.push_back({"palette after the image data", png_file(c)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_as_library(c.file, c.taken);
  }
}

// Deflate streams written bit by bit that use what stb_image's inflater (whose rules the fast
// decoder follows, stricter than zlib's) reads differently from libdeflate's. A grey image of one row: a filter byte and the samples.
TEST(PngFast, LeavesStreamsStbInflatesDifferently) {
  auto grey_row = [](uint32_t width, const std::vector<uint8_t>& deflate, const std::vector<uint8_t>& raw) {
    return png_file({{"IHDR", header(width, 1, 0)}, {"IDAT", zlib_wrap(deflate, raw)}, {"IEND", {}}});
  };
  // A dynamic block whose distance code has a single codeword, '0'. Literal/length code: 0 → '0',
  // 256 → '10', 257 (length 3) → '11'. Code length code: 1 → '0', 2 → '10', 18 → '11'. With
  // `overrun`, a second distance code of length 0 is written as a run of 11 zeros, 10 past the
  // end of the lengths (libdeflate lets that pass, stb_image does not).
  auto one_distance_codeword = [&](uint32_t distance_codeword, bool overrun = false) {
    BitWriter w;
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(1, 5);                     // 258 literal/length codes
    w.bits(overrun ? 1 : 0, 5);       // 1 or 2 distance codes
    w.bits(14, 4);  // 18 code length code lengths, in their order: 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
    for (int len : {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1}) w.bits(uint32_t(len), 3);
    w.code(0, 1);                  // symbol 0: length 1
    w.code(3, 2), w.bits(127, 7);  // 138 zeros
    w.code(3, 2), w.bits(106, 7);  // 117 zeros: symbols 1 to 255
    w.code(2, 2), w.code(2, 2);    // 256 and 257: length 2
    w.code(0, 1);                  // distance 0 (distance 1): length 1
    if (overrun) w.code(3, 2), w.bits(0, 7);
    w.code(0, 1), w.code(0, 1);    // two literal zeros
    w.code(3, 2), w.code(distance_codeword, 1);  // length 3 at distance 1
    w.code(2, 2);                  // end of block
    w.flush();
    return grey_row(4, w.out, {0, 0, 0, 0, 0});
  };
  expect_as_library(one_distance_codeword(0), true);
  expect_as_library(one_distance_codeword(1), false);  // stb_image: the codeword is unused
  expect_as_library(one_distance_codeword(0, true), false);

  // Fixed codes: literal 0 and 5, length symbol 286 at distance 1, end of block. libdeflate copies
  // 258 bytes, stb_image none.
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  w.code(0x30, 8), w.code(0x35, 8), w.code(0xc6, 8), w.code(0, 5), w.code(0, 7);
  w.flush();
  std::vector<uint8_t> raw = {0, 5};
  raw.resize(260, 5);
  expect_as_library(grey_row(259, w.out, raw), false);

  // A stored block of 24578 bytes, then fixed codes: length 3 at distance symbol 30, which
  // libdeflate reads as distance 24577 and stb_image as distance 0.
  BitWriter v;
  v.bits(0, 1);
  v.bits(0, 2);
  v.flush();
  raw.assign(24578, 0);
  for (size_t i = 1; i < raw.size(); ++i) raw[i] = uint8_t(i * 13);
  std::vector<uint8_t> deflate = v.out;
  deflate.insert(deflate.end(), {uint8_t(raw.size()), uint8_t(raw.size() >> 8), uint8_t(~raw.size()),
                                 uint8_t(~raw.size() >> 8)});
  deflate.insert(deflate.end(), raw.begin(), raw.end());
  BitWriter f;
  f.bits(1, 1);
  f.bits(1, 2);
  f.code(1, 7), f.code(30, 5), f.bits(0, 13), f.code(0, 7);
  f.flush();
  deflate.insert(deflate.end(), f.out.begin(), f.out.end());
  for (int i = 0; i < 3; ++i) raw.push_back(raw[raw.size() - 24577]);
  expect_as_library(grey_row(uint32_t(raw.size() - 1), deflate, raw), false);
}

// Every PNG among the test data: the same result either way, and the real-world files taken.
TEST(PngFast, TestDataAsTheLibrary) {
  std::vector<std::string> dirs = {std::string(VESK_TEST_DATA)};
  int files = 0, fast = 0;
  while (!dirs.empty()) {
    std::string dir = dirs.back();
    dirs.pop_back();
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name, path = dir + "/" + name;
      if (name[0] == '.') continue;
      if (e->d_type == DT_DIR) {
        dirs.push_back(path);
        continue;
      }
      if (name.size() < 4 || name.substr(name.size() - 4) != ".png") continue;
      std::ifstream in(path, std::ios::binary);
      std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      SCOPED_TRACE(path);
      bool took = image::detail::decode_png_fast(file).has_value();
      expect_as_library(file, took);
      ++files;
      fast += took;
    }
    closedir(d);
  }
  EXPECT_GE(files, 10);
  EXPECT_GE(fast, files / 2);
}

}  // namespace png_fast_test
}  // namespace vesk
