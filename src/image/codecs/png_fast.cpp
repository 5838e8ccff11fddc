// The fast PNG decoder (png_fast.h): the chunk walk, libdeflate's inflater, a walk over the
// deflate stream for the symbols stb_image's inflater reads differently, unfiltering and the
// conversion to RGB. The rules for what is taken follow stb_image's PNG reader
// (stbi__parse_png_file), which the fast decoder first had to match: where it accepts a file but
// reads it in a way of its own, the file is left to the PNG library (libspng), whose results
// agree with it on every file taken here.
#include "png_fast.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace vesk::codecs {

namespace {

constexpr int kNotTaken = -1;

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

constexpr uint32_t chunk_type(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
         (uint32_t(uint8_t(t[2])) << 8) | uint32_t(uint8_t(t[3]));
}

// ---------------------------------------------------------------------------------------------
// The deflate stream, as stb_image's inflater reads it.
//
// For a stream libdeflate inflates, stb_image's inflater produces the same bytes except where the
// stream uses one of four things no compressor emits: a codeword its Huffman code leaves unused
// (stb_image fails, while libdeflate, which allows a code of a single codeword or none, decodes
// it as that codeword's symbol or as symbol 0), a run of code lengths reaching past their count
// (stb_image fails, libdeflate lets it pass), the length symbols 286 and 287 (stb_image copies
// nothing, libdeflate 258 bytes) and the distance symbols 30 and 31 (stb_image copies from
// distance 0, libdeflate from 24577 on). zlib, which the PNG library inflates with, refuses all
// four. The walk below decodes every symbol, without producing
// output, and answers whether none of them occurs. It runs on streams libdeflate has inflated, so
// anything else unexpected is only a reason to say no.

// Bits of the stream, first bit lowest; past the end of the data it reads zeros.
class BitReader {
 public:
  BitReader(const uint8_t* begin, const uint8_t* end) : begin_(begin), p_(begin), end_(end) {}

  // At least 56 bits in the buffer.
  void refill() {
    if (end_ - p_ >= 8) {
      uint64_t w;
      std::memcpy(&w, p_, 8);  // little-endian host
      buf_ |= w << n_;
      p_ += (63 - n_) >> 3;
      n_ |= 56;
      return;
    }
    while (n_ <= 56) {
      if (p_ < end_) buf_ |= uint64_t(*p_++) << n_;
      else ++padding_;
      n_ += 8;
    }
  }
  uint32_t peek(unsigned k) const { return uint32_t(buf_ & ((uint64_t(1) << k) - 1)); }
  void drop(unsigned k) {
    buf_ >>= k;
    n_ -= k;
  }
  uint32_t bits(unsigned k) {
    if (n_ < k) refill();
    uint32_t v = peek(k);
    drop(k);
    return v;
  }
  // Offset of the first byte not consumed, after skipping to a byte boundary.
  size_t align() {
    drop(n_ & 7);
    return size_t(p_ - begin_) + padding_ - n_ / 8;
  }
  // Continues at byte `at`.
  void seek(size_t at) {
    p_ = begin_ + at;
    buf_ = 0;
    n_ = 0;
    padding_ = 0;
  }
  size_t size() const { return size_t(end_ - begin_); }
  const uint8_t* data() const { return begin_; }

 private:
  const uint8_t* begin_;
  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t buf_ = 0;
  unsigned n_ = 0;        // bits in buf_
  size_t padding_ = 0;    // zero bytes read past the end
};

// A canonical Huffman code: a table for codewords of up to kFastBits bits, counting for longer
// ones.
class Huffman {
 public:
  static constexpr unsigned kFastBits = 10;

  // False when the lengths over-subscribe the code space. Codes that leave part of it unused are
  // built: reading an unused codeword is what decode() reports.
  bool build(const uint8_t* lengths, unsigned n) {
    std::memset(count_, 0, sizeof count_);
    for (unsigned i = 0; i < n; ++i) ++count_[lengths[i]];
    count_[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= 15; ++len) {
      left = (left << 1) - count_[len];
      if (left < 0) return false;
    }
    uint16_t offset[16] = {};
    for (unsigned len = 1; len < 15; ++len) offset[len + 1] = uint16_t(offset[len] + count_[len]);
    for (unsigned s = 0; s < n; ++s)
      if (lengths[s]) sorted_[offset[lengths[s]]++] = uint16_t(s);
    std::memset(fast_, 0, sizeof fast_);
    unsigned code = 0, index = 0;
    for (unsigned len = 1; len <= kFastBits; ++len, code <<= 1) {
      for (unsigned k = 0; k < count_[len]; ++k, ++code, ++index) {
        unsigned reversed = 0;
        for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
        auto entry = uint16_t((sorted_[index] << 4) | len);
        for (unsigned j = reversed; j < (1u << kFastBits); j += 1u << len) fast_[j] = entry;
      }
    }
    return true;
  }

  // The codeword at the start of `bits`, the next 15 bits of the stream: (symbol << 4) | its
  // length, or 0 for a codeword the code leaves unused.
  uint32_t lookup(uint32_t bits) const {
    if (uint16_t e = fast_[bits & ((1u << kFastBits) - 1)]) return e;
    return lookup_long(bits);
  }

 private:
  // Codewords longer than kFastBits bits (and unused ones), one bit at a time.
  __attribute__((noinline)) uint32_t lookup_long(uint32_t bits) const {
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= 15; ++len) {
      code |= int((bits >> (len - 1)) & 1);
      int c = count_[len];
      if (code - c < first) return (uint32_t(sorted_[index + (code - first)]) << 4) | len;
      index += c;
      first = (first + c) << 1;
      code <<= 1;
    }
    return 0;
  }

  uint16_t fast_[1 << kFastBits];  // (symbol << 4) | length, 0 where the codeword is longer
  uint16_t count_[16];
  uint16_t sorted_[288];
};

constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct Codes {
  Huffman litlen, distance, precode;
};

bool read_dynamic_codes(BitReader& in, Codes& codes) {
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  unsigned hlit = in.bits(5) + 257, hdist = in.bits(5) + 1, hclen = in.bits(4) + 4;
  uint8_t pre[19] = {};
  for (unsigned i = 0; i < hclen; ++i) pre[kOrder[i]] = uint8_t(in.bits(3));
  if (!codes.precode.build(pre, 19)) return false;
  uint8_t lengths[288 + 32] = {};
  unsigned n = 0, total = hlit + hdist;
  while (n < total) {
    in.refill();
    uint32_t e = codes.precode.lookup(in.peek(15));
    if (e == 0) return false;
    in.drop(e & 15);
    unsigned c = e >> 4;
    if (c < 16) {
      lengths[n++] = uint8_t(c);
      continue;
    }
    uint8_t fill = 0;
    unsigned repeat;
    if (c == 16) {
      if (n == 0) return false;
      fill = lengths[n - 1];
      repeat = 3 + in.bits(2);
    } else if (c == 17) {
      repeat = 3 + in.bits(3);
    } else {
      repeat = 11 + in.bits(7);
    }
    if (total - n < repeat) return false;
    std::memset(lengths + n, fill, repeat);
    n += repeat;
  }
  return codes.litlen.build(lengths, hlit) && codes.distance.build(lengths + hlit, hdist);
}

void fixed_codes(Codes& codes) {
  uint8_t lengths[288 + 32];
  std::memset(lengths, 8, 144);
  std::memset(lengths + 144, 9, 112);
  std::memset(lengths + 256, 7, 24);
  std::memset(lengths + 280, 8, 8);
  std::memset(lengths + 288, 5, 32);
  codes.litlen.build(lengths, 288);
  codes.distance.build(lengths + 288, 32);
}

// Whether stb_image's inflater reads the raw deflate stream in data[0, size) as libdeflate did:
// no unused codeword, no run of code lengths past their count, no length symbol 286 or 287, no
// distance symbol 30 or 31, and the stream ends where the four bytes of its Adler-32 begin.
bool stb_reads_alike(const uint8_t* data, size_t size) {
  BitReader in(data, data + size);
  auto codes = std::make_unique<Codes>();
  bool final = false;
  while (!final) {
    in.refill();
    final = in.bits(1) != 0;
    unsigned type = in.bits(2);
    if (type == 0) {
      size_t at = in.align();
      if (at > size || size - at < 4) return false;
      unsigned len = data[at] | (unsigned(data[at + 1]) << 8);
      unsigned nlen = data[at + 2] | (unsigned(data[at + 3]) << 8);
      if ((len ^ 0xffff) != nlen || size - at - 4 < len) return false;
      in.seek(at + 4 + len);
      continue;
    }
    if (type == 3) return false;
    if (type == 1) fixed_codes(*codes);
    else if (!read_dynamic_codes(in, *codes)) return false;
    // The symbols, on a copy of the reader that stays in registers.
    BitReader r = in;
    const Huffman& litlen = codes->litlen;
    const Huffman& distance = codes->distance;
    for (;;) {
      r.refill();  // 56 bits: three codewords, or a length and its distance with their extra bits
      uint32_t e = 0;
      unsigned literals = 0;
      for (; literals < 3; ++literals) {
        e = litlen.lookup(r.peek(15));
        if (e - 1 >= (256u << 4) - 1) break;  // not a literal, or unused
        r.drop(e & 15);
      }
      if (literals == 3) continue;
      if (literals) r.refill();  // the bits looked up stay where they are
      if (e == 0) return false;
      r.drop(e & 15);
      unsigned s = e >> 4;
      if (s == 256) break;
      if (s >= 286) return false;
      r.drop(kLengthExtra[s - 257]);
      uint32_t d = distance.lookup(r.peek(15));
      if (d == 0 || (d >> 4) >= 30) return false;
      r.drop((d & 15) + kDistanceExtra[d >> 4]);
    }
    in = r;
  }
  size_t end = in.align();
  return end <= size && size - end == 4;
}

// ---------------------------------------------------------------------------------------------
// The chunks.

struct Png {
  uint32_t width = 0, height = 0;
  uint8_t color = 0;
  unsigned channels = 0;  // samples per pixel in the image data
  uint8_t palette[256 * 3] = {};
  unsigned palette_size = 0;
  std::vector<const uint8_t*> idat;  // the image data chunks (their bodies) and their sizes
  std::vector<size_t> idat_size;
};

// Reads IHDR: 8-bit samples of a colour type stb_image reads, no interlacing, and a size within
// its limits (STBI_MAX_DIMENSIONS and its "too large" test).
bool read_header(const uint8_t* p, uint32_t len, Png& png) {
  if (len != 13) return false;
  png.width = be32(p);
  png.height = be32(p + 4);
  uint8_t depth = p[8], color = p[9];
  if (depth != 8 || p[10] != 0 || p[11] != 0 || p[12] != 0) return false;
  switch (color) {
    case 0: png.channels = 1; break;
    case 2: png.channels = 3; break;
    case 3: png.channels = 1; break;
    case 4: png.channels = 2; break;
    case 6: png.channels = 4; break;
    default: return false;
  }
  png.color = color;
  constexpr uint32_t kMaxDimension = 1u << 24;
  if (png.width == 0 || png.height == 0 || png.width > kMaxDimension || png.height > kMaxDimension)
    return false;
  uint32_t n = color == 3 ? 4 : png.channels;
  return (1u << 30) / png.width / n >= png.height;
}

// Walks the chunks from IHDR to IEND; false for anything out of the common order or that
// stb_image refuses or reads in a way of its own: a chunk cut short, a critical chunk other than
// IHDR, PLTE, IDAT and IEND (Apple's CgBI among them), a second IHDR, PLTE or tRNS, PLTE or tRNS
// after the image data, image data chunks apart from one another, PLTE in a grey image, tRNS with
// an alpha channel or of the wrong size.
bool read_chunks(const uint8_t* data, size_t size, Png& png) {
  enum { kNoData, kInData, kAfterData } data_state = kNoData;
  bool have_palette = false, have_transparency = false;
  size_t p = 8;
  for (bool first = true;; first = false) {
    if (size - p < 12) return false;
    uint32_t len = be32(data + p), type = be32(data + p + 4);
    if (len > size - p - 12) return false;
    const uint8_t* body = data + p + 8;
    p += 12 + size_t(len);
    if (first != (type == chunk_type("IHDR"))) return false;
    if (type == chunk_type("IDAT")) {
      if (data_state == kAfterData || (png.color == 3 && !have_palette)) return false;
      data_state = kInData;
      if (len) {
        png.idat.push_back(body);
        png.idat_size.push_back(len);
      }
      continue;
    }
    if (data_state == kInData) data_state = kAfterData;
    switch (type) {
      case chunk_type("IHDR"):
        if (!first || !read_header(body, len, png)) return false;
        break;
      case chunk_type("PLTE"):
        if (have_palette || data_state != kNoData || png.color == 0 || png.color == 4) return false;
        if (len == 0 || len > 256 * 3 || len % 3 != 0) return false;
        have_palette = true;
        png.palette_size = len / 3;
        std::memcpy(png.palette, body, len);
        break;
      case chunk_type("tRNS"):
        if (have_transparency || data_state != kNoData) return false;
        have_transparency = true;
        if (png.color == 3) {
          if (!have_palette || len > png.palette_size) return false;
        } else if (png.color == 0 || png.color == 2) {
          if (len != png.channels * 2) return false;
        } else {
          return false;
        }
        break;
      case chunk_type("IEND"):
        return len == 0 && data_state != kNoData;
      default:
        if (!(type & (1u << 29))) return false;  // critical, or CgBI
        break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Pixels.

int paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

typedef uint8_t Bytes16 __attribute__((vector_size(16)));

// Undoes one row's filter (0 to 4): `cur` gets the row whose filtered bytes are `in`, `prior`
// holds the row above (zeros above the first). Rows of `row` bytes, `bpp` bytes a pixel. `in` may
// be `cur` or lie after it in the same buffer: every byte is read before its place is written.
void unfilter_row(int filter, const uint8_t* in, uint8_t* cur, const uint8_t* prior, size_t row,
                  unsigned bpp) {
  switch (filter) {
    case 0:
      if (in != cur) std::memmove(cur, in, row);
      break;
    case 1:
      for (size_t k = 0; k < bpp; ++k) cur[k] = in[k];
      for (size_t k = bpp; k < row; ++k) cur[k] = uint8_t(in[k] + cur[k - bpp]);
      break;
    case 2: {
      size_t k = 0;
      for (; k + 16 <= row; k += 16) {
        Bytes16 a, b;
        std::memcpy(&a, in + k, 16);
        std::memcpy(&b, prior + k, 16);
        a += b;
        std::memcpy(cur + k, &a, 16);
      }
      for (; k < row; ++k) cur[k] = uint8_t(in[k] + prior[k]);
      break;
    }
    case 3:
      for (size_t k = 0; k < bpp; ++k) cur[k] = uint8_t(in[k] + (prior[k] >> 1));
      for (size_t k = bpp; k < row; ++k) cur[k] = uint8_t(in[k] + ((prior[k] + cur[k - bpp]) >> 1));
      break;
    case 4:
      for (size_t k = 0; k < bpp; ++k) cur[k] = uint8_t(in[k] + prior[k]);
      for (size_t k = bpp; k < row; ++k)
        cur[k] = uint8_t(in[k] + paeth(cur[k - bpp], prior[k], prior[k - bpp]));
      break;
    default: break;
  }
}

// Writes one unfiltered row as RGB, as stb_image's conversion to three channels does: grey
// repeated, alpha dropped, palette indices looked up.
void row_to_rgb(const uint8_t* in, const Png& png, uint8_t* out) {
  const size_t w = png.width;
  switch (png.color) {
    case 2: std::memcpy(out, in, w * 3); break;
    case 6:
      for (size_t x = 0; x < w; ++x) {
        out[3 * x] = in[4 * x];
        out[3 * x + 1] = in[4 * x + 1];
        out[3 * x + 2] = in[4 * x + 2];
      }
      break;
    case 0:
      for (size_t x = 0; x < w; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
      break;
    case 4:
      for (size_t x = 0; x < w; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[2 * x];
      break;
    case 3:
      for (size_t x = 0; x < w; ++x) std::memcpy(out + 3 * x, png.palette + 3 * in[x], 3);
      break;
    default: break;
  }
}

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

int decode_png_fast(const uint8_t* data, size_t size, const VeskImageSink& sink) {
  static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return kNotTaken;
  Png png;
  if (!read_chunks(data, size, png) || png.idat.empty()) return kNotTaken;

  // The zlib stream, in one piece.
  const uint8_t* stream = png.idat[0];
  size_t stream_size = png.idat_size[0];
  std::vector<uint8_t> joined;
  if (png.idat.size() > 1) {
    for (size_t i = 0; i < png.idat.size(); ++i)
      joined.insert(joined.end(), png.idat[i], png.idat[i] + png.idat_size[i]);
    stream = joined.data();
    stream_size = joined.size();
  }
  if (stream_size < 6) return kNotTaken;

  // One buffer holds both the output and the filtered rows: the rows are inflated into its end,
  // then unfiltered and converted front to back, each output row written over rows already read.
  // A refusal of the size is left to stb_image too, which reaches the same verdict after decoding.
  const size_t w = png.width, out_row = w * 3, out_size = out_row * png.height;
  const size_t row = w * png.channels, stride = row + 1, total = stride * png.height;
  const size_t room = total > out_size ? total - out_size : 0;
  // The buffer is filled with zeros when it is handed out: a header promising far more than the
  // data can hold (no deflate stream grows more than 1032-fold) is left to stb_image, which only
  // touches memory as the data inflates.
  if (stream_size < total / 1032 || !sink.samples_with_room) return kNotTaken;
  if (!sink.accept(sink.context, png.width, png.height)) return kNotTaken;
  auto* out = static_cast<uint8_t*>(sink.samples_with_room(sink.context, png.width, png.height, room));
  std::unique_ptr<libdeflate_decompressor, FreeDecompressor> inflater(libdeflate_alloc_decompressor());
  if (!out || !inflater) return kNotTaken;
  uint8_t* rows = out + (out_size + room - total);

  // Inflated in full into exactly the filtered rows the header calls for; libdeflate checks the
  // zlib header (more strictly than stb_image) and the Adler-32 (which stb_image ignores).
  size_t used = 0, made = 0;
  if (libdeflate_zlib_decompress_ex(inflater.get(), stream, stream_size, rows, total, &used,
                                    &made) != LIBDEFLATE_SUCCESS ||
      used != stream_size || made != total)
    return kNotTaken;
  if (!stb_reads_alike(stream + 2, stream_size - 2)) return kNotTaken;
  for (uint32_t y = 0; y < png.height; ++y)
    if (rows[y * stride] > 4) return kNotTaken;

  if (png.color == 2) {  // unfiltered straight into place
    const std::vector<uint8_t> zeros(row);
    for (uint32_t y = 0; y < png.height; ++y) {
      uint8_t* cur = out + y * out_row;
      const uint8_t* in = rows + y * stride + 1;
      unfilter_row(in[-1], in, cur, y ? cur - out_row : zeros.data(), row, 3);
    }
    return 0;
  }
  // Unfiltered in place, kept for the next row (the output may overwrite it), then converted.
  const bool check_indices = png.color == 3 && png.palette_size < 256;
  std::vector<uint8_t> prior(row);
  for (uint32_t y = 0; y < png.height; ++y) {
    uint8_t* cur = rows + y * stride + 1;
    unfilter_row(cur[-1], cur, cur, prior.data(), row, png.channels);
    // An index past the palette reads memory stb_image never set.
    if (check_indices)
      for (size_t x = 0; x < row; ++x)
        if (cur[x] >= png.palette_size) return kNotTaken;
    std::memcpy(prior.data(), cur, row);
    row_to_rgb(cur, png, out + y * out_row);
  }
  return 0;
}

}  // namespace vesk::codecs
