/*
 * Turns image bytes into EXIF fields in two steps: read_exif chooses a container walker from the
 * leading bytes to cut out the TIFF-structured block, then parse_exif_block follows the
 * directories inside it. The walkers return views into the caller's buffer; field values are
 * copied, so the result can outlive that buffer. Parser::ifd appends to one shared field vector
 * and calls itself for subdirectories, while parse_exif_block follows the chain of next offsets.
 * The first error ends the read, and no partial field list is returned.
 */
#include "image/exif.h"

#include <cstring>

namespace vesk::image {

namespace {

using Bytes = std::span<const uint8_t>;

// Size in bytes of one value of each TIFF field type; 0 for unknown types.
size_t type_size(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                  // SHORT, SSHORT
    case 4: case 9: case 11: case 13: return 4;  // LONG, SLONG, FLOAT, IFD
    case 5: case 10: case 12: return 8;        // RATIONAL, SRATIONAL, DOUBLE
    default: return 0;
  }
}

// Every IFD chain is limited so a crafted block cannot make the reader go on for long, and the
// fields kept are capped so repeated directory pointers cannot multiply the work.
constexpr uint32_t kMaxIfds = 8;
constexpr size_t kMaxFields = 1 << 16;

class Parser {
 public:
  Parser(Bytes b, bool le) : b_(b), le_(le) {}

  // Neither u16 nor u32 checks bounds, so callers must first prove that 2 or 4 bytes remain at
  // `at`. Bytes 01 02 read as 0x0201 little-endian and 0x0102 big-endian.
  uint16_t u16(size_t at) const {
    return le_ ? uint16_t(b_[at] | b_[at + 1] << 8) : uint16_t(b_[at] << 8 | b_[at + 1]);
  }
  uint32_t u32(size_t at) const {
    uint32_t a = b_[at], b = b_[at + 1], c = b_[at + 2], d = b_[at + 3];
    return le_ ? (a | b << 8 | c << 16 | d << 24) : (a << 24 | b << 16 | c << 8 | d);
  }

  // Parses one directory; returns the offset of the next one (0 for none).
  Result<uint32_t> ifd(size_t offset, Context ctx, uint32_t num, std::vector<Field>& out) {
    // Subtracting only after the offset is known to be inside the block keeps the test free of
    // wraparound. Every later step keeps p within the block too, which the size minus p tests
    // below rely on.
    if (offset > b_.size() || b_.size() - offset < 2) return Err("truncated IFD count");
    size_t count = u16(offset);
    size_t p = offset + 2;
    for (size_t i = 0; i < count; ++i, p += 12) {
      if (b_.size() - p < 12) return Err("truncated IFD");
      if (out.size() >= kMaxFields) return Err("too many fields");
      Field f;
      f.context = ctx;
      f.tag = u16(p);
      f.ifd = num;
      f.type = u16(p + 2);
      f.count = u32(p + 4);
      // Widened to 64 bits first, since 8 bytes times a 32-bit count can overflow 32 bits. An
      // unknown type gives 0 and so an empty value.
      uint64_t len = uint64_t(type_size(f.type)) * f.count;
      // Values of up to 4 bytes sit in the entry itself: two SHORTs are read in place, while one
      // RATIONAL (8 bytes) is reached through an offset from the block's start.
      size_t at = p + 8;
      if (len > 4) {
        uint64_t ofs = u32(p + 8);
        if (ofs > b_.size() || b_.size() - ofs < len) return Err("truncated field value");
        at = size_t(ofs);
      }
      f.value.assign(b_.begin() + ptrdiff_t(at), b_.begin() + ptrdiff_t(at + len));
      // Contexts only lead from Tiff to Exif or Gps and from Exif to Interop, so recursion is at
      // most three directories deep even if pointers form a cycle. Pointer entries are not kept as
      // fields.
      Context child;
      if (ctx == Context::Tiff && f.tag == 0x8769) child = Context::Exif;
      else if (ctx == Context::Tiff && f.tag == 0x8825) child = Context::Gps;
      else if (ctx == Context::Exif && f.tag == 0xA005) child = Context::Interop;
      else {
        out.push_back(std::move(f));
        continue;
      }
      // Directory pointers: a LONG (or IFD) value with one element.
      if ((f.type != 4 && f.type != 13) || f.count < 1) return Err("invalid directory pointer");
      // The child inherits num, so Exif fields under IFD0 are found with ifd 0. Its own next
      // offset is read but not followed; with a count above 1, only the first pointer is used.
      auto next = ifd(u32(at), child, num, out);
      if (!next) return Err(next.error());
    }
    if (b_.size() - p < 4) return Err("truncated next IFD offset");
    return u32(p);
  }

 private:
  Bytes b_;
  bool le_;
};

Result<Bytes> jpeg_block(Bytes b) {
  size_t p = 2;
  while (true) {
    if (p >= b.size()) return Err("truncated JPEG");
    if (b[p] != 0xff) return Err("bad JPEG marker");
    while (p < b.size() && b[p] == 0xff) ++p;
    if (p >= b.size()) return Err("truncated JPEG");
    uint8_t m = b[p++];
    // These markers stand alone with no length field, so reading one would misplace p.
    if (m == 0x01 || (m >= 0xd0 && m <= 0xd8)) continue;
    if (m == 0xd9 || m == 0xda) return Err("no EXIF block");
    if (b.size() - p < 2) return Err("truncated JPEG");
    // The length includes its own two bytes: 8 leaves a 6-byte segment, and anything below 2 is
    // malformed.
    size_t len = size_t(b[p] << 8 | b[p + 1]);
    if (len < 2 || len > b.size() - p) return Err("truncated JPEG");
    Bytes seg = b.subspan(p + 2, len - 2);
    if (m == 0xe1 && seg.size() >= 6 && std::memcmp(seg.data(), "Exif\0\0", 6) == 0)
      return seg.subspan(6);
    p += len;
  }
}

// Some writers put the JPEG-style "Exif\0\0" prefix in PNG and WebP chunks too.
Bytes strip_prefix(Bytes b) {
  if (b.size() >= 6 && std::memcmp(b.data(), "Exif\0\0", 6) == 0) return b.subspan(6);
  return b;
}

Result<Bytes> png_block(Bytes b) {
  size_t p = 8;
  while (true) {
    if (b.size() - p < 8) return Err("truncated PNG");
    uint64_t len = uint64_t(b[p]) << 24 | uint64_t(b[p + 1]) << 16 | uint64_t(b[p + 2]) << 8 | b[p + 3];
    const uint8_t* type = b.data() + p + 4;
    if (len > b.size() - p - 8) return Err("truncated PNG");
    if (std::memcmp(type, "eXIf", 4) == 0) return strip_prefix(b.subspan(p + 8, size_t(len)));
    if (std::memcmp(type, "IEND", 4) == 0) return Err("no EXIF block");
    // Checked before advancing so that p never passes the end; otherwise the subtraction at the
    // top of the loop would wrap.
    if (b.size() - p - 8 - len < 4) return Err("truncated PNG");
    p += 8 + size_t(len) + 4;  // data and CRC
  }
}

Result<Bytes> webp_block(Bytes b) {
  size_t p = 12;
  while (true) {
    if (b.size() - p < 8) return Err("no EXIF block");
    uint64_t len = uint64_t(b[p + 4]) | uint64_t(b[p + 5]) << 8 | uint64_t(b[p + 6]) << 16 |
                   uint64_t(b[p + 7]) << 24;
    if (len > b.size() - p - 8) return Err("truncated WebP");
    if (std::memcmp(b.data() + p, "EXIF", 4) == 0) return strip_prefix(b.subspan(p + 8, size_t(len)));
    // Chunks are padded to even length: a 5-byte payload advances p by 8 + 5 + 1 = 14.
    p += 8 + size_t(len) + (len & 1);
    // The final pad byte may be absent, leaving p one past the end.
    if (p > b.size()) return Err("no EXIF block");
  }
}

}  // namespace

std::string Field::text() const {
  if (type != 2) return {};
  size_t n = 0;
  while (n < value.size() && value[n] != 0) ++n;
  return std::string(value.begin(), value.begin() + ptrdiff_t(n));
}

// The first match in parse order wins. The pointer refers into `fields` and is invalidated when
// that vector reallocates or is destroyed.
const Field* ExifData::find(Context context, uint16_t tag, uint32_t ifd) const {
  for (const Field& f : fields)
    if (f.context == context && f.tag == tag && f.ifd == ifd) return &f;
  return nullptr;
}

Result<ExifData> parse_exif_block(std::span<const uint8_t> b) {
  if (b.size() < 8) return Err("truncated EXIF header");
  ExifData data;
  if (std::memcmp(b.data(), "II*\0", 4) == 0) data.little_endian = true;
  else if (std::memcmp(b.data(), "MM\0*", 4) == 0) data.little_endian = false;
  else return Err("bad EXIF header");
  Parser parser(b, data.little_endian);
  uint32_t next = parser.u32(4);
  for (uint32_t num = 0; next != 0; ++num) {
    // A chain that loops back on itself ends here, on reaching a ninth directory.
    if (num >= kMaxIfds) return Err("too many IFDs");
    auto r = parser.ifd(next, Context::Tiff, num, data.fields);
    if (!r) return Err(r.error());
    next = *r;
  }
  return data;
}

Result<ExifData> read_exif(std::span<const uint8_t> file) {
  // The explicit length lets signatures contain NUL bytes. A match also guarantees the minimum
  // size png_block needs for its first subtraction; the WebP branch tests for its 12 bytes
  // separately.
  auto starts = [&](const char* sig, size_t n) {
    return file.size() >= n && std::memcmp(file.data(), sig, n) == 0;
  };
  Result<Bytes> block = Err("unknown container");
  if (starts("\xff\xd8", 2)) block = jpeg_block(file);
  else if (starts("\x89PNG\r\n\x1a\n", 8)) block = png_block(file);
  else if (starts("II*\0", 4) || starts("MM\0*", 4)) block = file;
  else if (file.size() >= 12 && starts("RIFF", 4) && std::memcmp(file.data() + 8, "WEBP", 4) == 0)
    block = webp_block(file);
  if (!block) return Err(block.error());
  return parse_exif_block(*block);
}

}  // namespace vesk::image
