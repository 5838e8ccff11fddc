#include "file/zip.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include "base/utf8.h"

namespace vesk {
namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64Size = 56;
constexpr size_t kEnd64LocatorSize = 20;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kChunk = 64 * 1024;

uint16_t u16(std::string_view d, uint64_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8);
}
uint32_t u32(std::string_view d, uint64_t at) {
  return static_cast<uint32_t>(u16(d, at)) | static_cast<uint32_t>(u16(d, at + 2)) << 16;
}
uint64_t u64(std::string_view d, uint64_t at) {
  return static_cast<uint64_t>(u32(d, at)) | static_cast<uint64_t>(u32(d, at + 4)) << 32;
}

// Whether [at, at + len) lies inside a buffer of `size` bytes, without overflow.
bool fits(uint64_t size, uint64_t at, uint64_t len) { return at <= size && len <= size - at; }

std::string entry_label(size_t index) { return "zip: entry " + std::to_string(index); }

// Output grows geometrically up to `limit`; the compressed size bounds the first reservation so a
// lying size field cannot make us allocate up front.
void reserve_for(std::string& out, const ZipEntry& e, uint64_t limit) {
  uint64_t want = std::min({e.uncompressed_size, limit, uint64_t{1} << 20});
  out.reserve(static_cast<size_t>(want));
}

// What one decompression step did.
struct Step {
  size_t produced = 0;  // bytes written to the output
  bool end = false;     // the member's compressed stream is complete
};

// A decompressor over one member's compressed bytes, driven by decompress(). Errors are
// messages without the entry label, which decompress() puts in front.
class Codec {
 public:
  virtual ~Codec() = default;
  virtual Status init() = 0;
  // Decompresses into [out, out + room), room > 0.
  virtual Result<Step> step(char* out, size_t room) = 0;
};

// Decompresses up to `limit` bytes (the content is cut there, without error), handing them to
// `take` a chunk at a time; stops when `take` returns false. Sets `cut` when stopped at `limit`.
Status decompress(Codec& codec, uint64_t limit, size_t index,
                  const std::function<bool(std::string_view)>& take, bool& cut) {
  if (Status ready = codec.init(); !ready) return Err(entry_label(index) + ": " + ready.error());
  std::string chunk(kChunk, '\0');
  for (uint64_t used = 0;;) {
    if (used >= limit) {
      cut = true;
      return {};
    }
    const size_t room = static_cast<size_t>(std::min<uint64_t>(kChunk, limit - used));
    Result<Step> step = codec.step(chunk.data(), room);
    if (!step) return Err(entry_label(index) + ": " + step.error());
    used += step->produced;
    if (step->produced > 0 && !take(std::string_view(chunk.data(), step->produced))) return {};
    if (step->end) return {};
  }
}

// Hands the decoder the next piece of `in` once it has used up the last one; the pieces are
// at most 1 GiB, which zlib's and bzip2's 32-bit input counters hold.
template <class Byte, class Count>
void refill(Byte*& next, Count& avail, std::string_view in, size_t& fed) {
  if (avail != 0 || fed >= in.size()) return;
  size_t n = std::min<size_t>(in.size() - fed, 1u << 30);
  next = reinterpret_cast<Byte*>(const_cast<char*>(in.data() + fed));
  avail = static_cast<Count>(n);
  fed += n;
}

// Raw deflate (no zlib header), as ZIP stores it.
class Inflate final : public Codec {
 public:
  explicit Inflate(std::string_view in) : in_(in) {}
  ~Inflate() override {
    if (live_) inflateEnd(&s_);
  }

  Status init() override {
    if (inflateInit2(&s_, -MAX_WBITS) != Z_OK) return Err("inflate init failed");
    live_ = true;
    return {};
  }

  Result<Step> step(char* out, size_t room) override {
    refill(s_.next_in, s_.avail_in, in_, fed_);
    s_.next_out = reinterpret_cast<Bytef*>(out);
    s_.avail_out = static_cast<uInt>(room);
    int rc = inflate(&s_, Z_NO_FLUSH);
    const size_t produced = room - s_.avail_out;
    if (rc == Z_STREAM_END) return Step{produced, true};
    if (rc == Z_BUF_ERROR && s_.avail_in == 0 && fed_ >= in_.size())
      return Err("compressed data is truncated");
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      return Err("corrupt deflate data" + (s_.msg ? std::string(" (") + s_.msg + ")" : ""));
    return Step{produced, false};
  }

 private:
  std::string_view in_;
  size_t fed_ = 0;
  z_stream s_{};
  bool live_ = false;
};

class Bunzip final : public Codec {
 public:
  explicit Bunzip(std::string_view in) : in_(in) {}
  ~Bunzip() override {
    if (live_) BZ2_bzDecompressEnd(&s_);
  }

  Status init() override {
    if (BZ2_bzDecompressInit(&s_, 0, 0) != BZ_OK) return Err("bzip2 init failed");
    live_ = true;
    return {};
  }

  Result<Step> step(char* out, size_t room) override {
    refill(s_.next_in, s_.avail_in, in_, fed_);
    s_.next_out = out;
    s_.avail_out = static_cast<unsigned>(room);
    int rc = BZ2_bzDecompress(&s_);
    const size_t produced = room - s_.avail_out;
    if (rc == BZ_STREAM_END) return Step{produced, true};
    if (rc != BZ_OK) return Err("corrupt bzip2 data");
    if (produced == 0 && s_.avail_in == 0 && fed_ >= in_.size())
      return Err("compressed data is truncated");
    return Step{produced, false};
  }

 private:
  std::string_view in_;
  size_t fed_ = 0;
  bz_stream s_{};
  bool live_ = false;
};

// Zstandard; the stream may hold several frames, and it ends with the input.
class Unzstd final : public Codec {
 public:
  explicit Unzstd(std::string_view in) : src_{in.data(), in.size(), 0} {}
  ~Unzstd() override { ZSTD_freeDStream(ds_); }

  Status init() override {
    ds_ = ZSTD_createDStream();
    if (!ds_) return Err("zstd init failed");
    return {};
  }

  Result<Step> step(char* out, size_t room) override {
    ZSTD_outBuffer dst{out, room, 0};
    // The hint is 0 once a frame is complete.
    const size_t hint = ZSTD_decompressStream(ds_, &dst, &src_);
    if (ZSTD_isError(hint))
      return Err(std::string("corrupt zstd data (") + ZSTD_getErrorName(hint) + ")");
    if (src_.pos == src_.size && dst.pos < room) {
      if (hint != 0) return Err("compressed data is truncated");
      return Step{dst.pos, true};
    }
    return Step{dst.pos, false};
  }

 private:
  ZSTD_inBuffer src_;
  ZSTD_DStream* ds_ = nullptr;
};

}  // namespace

Result<ZipArchive> ZipArchive::open(std::string_view bytes) {
  const uint64_t size = bytes.size();
  if (size < kEndSize) return Err("zip: end of central directory not found");

  // The end record sits in the last 22 bytes plus at most a 65,535-byte comment. Take the last
  // record whose comment fits in the buffer.
  uint64_t end_at = 0;
  bool found = false;
  uint64_t lowest = size - kEndSize > 0xFFFF ? size - kEndSize - 0xFFFF : 0;
  for (uint64_t at = size - kEndSize + 1; at-- > lowest;) {
    if (u32(bytes, at) == kEndSig && at + kEndSize + u16(bytes, at + 20) <= size) {
      end_at = at;
      found = true;
      break;
    }
  }
  if (!found) return Err("zip: end of central directory not found");

  uint64_t count = u16(bytes, end_at + 10);
  uint64_t dir_size = u32(bytes, end_at + 12);
  uint64_t dir_offset = u32(bytes, end_at + 16);
  uint64_t dir_end = end_at;  // where the central directory should stop

  // Zip64: a locator right in front of the end record points at the Zip64 end record.
  if (end_at >= kEnd64LocatorSize && u32(bytes, end_at - kEnd64LocatorSize) == kEnd64LocatorSig) {
    uint64_t locator = end_at - kEnd64LocatorSize;
    uint64_t stated = u64(bytes, locator + 8);
    uint64_t rec = UINT64_MAX;
    if (fits(size, stated, kEnd64Size) && u32(bytes, stated) == kEnd64Sig) {
      rec = stated;
    } else if (locator >= kEnd64Size && u32(bytes, locator - kEnd64Size) == kEnd64Sig) {
      rec = locator - kEnd64Size;  // the archive has data in front of it
    }
    if (rec == UINT64_MAX) return Err("zip: Zip64 end of central directory not found");
    count = u64(bytes, rec + 32);
    dir_size = u64(bytes, rec + 40);
    dir_offset = u64(bytes, rec + 48);
    dir_end = rec;
  }

  if (dir_offset > dir_end || dir_size > dir_end - dir_offset) {
    return Err("zip: central directory lies outside the archive");
  }
  // Data in front of the archive shifts every offset by the same amount.
  const uint64_t shift = dir_end - (dir_offset + dir_size);
  dir_offset += shift;

  ZipArchive zip;
  zip.data_ = bytes;
  const uint64_t wanted = std::min<uint64_t>(count, kZipMaxEntries);
  zip.entries_.reserve(static_cast<size_t>(std::min<uint64_t>(wanted, dir_size / kCentralSize)));
  uint64_t at = dir_offset;
  const uint64_t dir_stop = dir_offset + dir_size;
  for (uint64_t i = 0; i < wanted; ++i) {
    if (!fits(dir_stop, at, kCentralSize) || u32(bytes, at) != kCentralSig)
      return Err("zip: central directory record " + std::to_string(i) + " is damaged");
    ZipEntry e;
    e.flags = u16(bytes, at + 8);
    e.method = u16(bytes, at + 10);
    e.crc32 = u32(bytes, at + 16);
    e.compressed_size = u32(bytes, at + 20);
    e.uncompressed_size = u32(bytes, at + 24);
    uint64_t name_len = u16(bytes, at + 28);
    uint64_t extra_len = u16(bytes, at + 30);
    uint64_t comment_len = u16(bytes, at + 32);
    e.local_header_offset = u32(bytes, at + 42);
    uint64_t var_len = name_len + extra_len + comment_len;
    if (!fits(dir_stop, at + kCentralSize, var_len))
      return Err("zip: central directory record " + std::to_string(i) + " is damaged");
    e.name.assign(bytes.substr(at + kCentralSize, name_len));

    // The Zip64 extra field holds, in order, each field whose 32-bit slot is saturated.
    uint64_t x = at + kCentralSize + name_len;
    const uint64_t x_end = x + extra_len;
    while (x + 4 <= x_end) {
      uint16_t id = u16(bytes, x);
      uint64_t len = u16(bytes, x + 2);
      if (x + 4 + len > x_end) break;
      if (id == 0x0001) {
        uint64_t p = x + 4;
        const uint64_t p_end = p + len;
        auto take = [&](uint64_t& field) {
          if (p + 8 <= p_end) {
            field = u64(bytes, p);
            p += 8;
          }
        };
        if (e.uncompressed_size == 0xFFFFFFFF) take(e.uncompressed_size);
        if (e.compressed_size == 0xFFFFFFFF) take(e.compressed_size);
        if (e.local_header_offset == 0xFFFFFFFF) take(e.local_header_offset);
      }
      x += 4 + len;
    }
    if (e.local_header_offset > UINT64_MAX - shift)
      return Err("zip: central directory record " + std::to_string(i) + " is damaged");
    e.local_header_offset += shift;
    zip.entries_.push_back(std::move(e));
    at += kCentralSize + var_len;
  }
  return zip;
}

std::vector<std::string_view> ZipArchive::names() const {
  std::vector<std::string_view> out;
  out.reserve(entries_.size());
  for (const ZipEntry& e : entries_) out.push_back(e.name);
  return out;
}

std::optional<size_t> ZipArchive::find(std::string_view name) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name == name) return i;
  return std::nullopt;
}

Result<ZipArchive::Located> ZipArchive::locate(size_t index) const {
  if (index >= entries_.size()) return Err("zip: no entry " + std::to_string(index));
  const ZipEntry& e = entries_[index];
  const uint64_t size = data_.size();
  const uint64_t at = e.local_header_offset;
  if (!fits(size, at, kLocalSize) || u32(data_, at) != kLocalSig)
    return Err(entry_label(index) + ": local header not found");
  uint64_t data_offset = at + kLocalSize + u16(data_, at + 26) + u16(data_, at + 28);
  if (!fits(size, data_offset, e.compressed_size))
    return Err(entry_label(index) + ": data lies outside the archive");
  return Located{data_offset};
}

Result<std::string_view> ZipArchive::open_entry(size_t index) const {
  auto where = locate(index);
  if (!where) return Err(where.error());
  return std::string_view(entries_[index].name);
}

Result<ZipRead> ZipArchive::read_pieces(size_t index, const ZipSink& sink, uint64_t limit) const {
  auto where = locate(index);
  if (!where) return Err(where.error());
  const ZipEntry& e = entries_[index];
  if (e.flags & 0x0001) return Err(entry_label(index) + ": encrypted");
  std::string_view in = data_.substr(where->data_offset, e.compressed_size);

  ZipRead read;
  uint64_t size = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  // The size and checksum count only for a member read to its end.
  auto take = [&](std::string_view piece) {
    if (!sink(piece)) {
      read.stopped = true;
      return false;
    }
    size += piece.size();
    const auto* p = reinterpret_cast<const Bytef*>(piece.data());
    for (size_t left = piece.size(); left > 0;) {
      uInt n = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
      crc = crc32(crc, p, n);
      p += n;
      left -= n;
    }
    return true;
  };
  Status done;
  switch (e.method) {
    case kZipStored:
      read.cut = in.size() > limit;
      if (!in.empty()) take(in.substr(0, static_cast<size_t>(std::min<uint64_t>(in.size(), limit))));
      break;
    case kZipDeflate: {
      Inflate codec(in);
      done = decompress(codec, limit, index, take, read.cut);
      break;
    }
    case kZipBzip2: {
      Bunzip codec(in);
      done = decompress(codec, limit, index, take, read.cut);
      break;
    }
    case kZipZstd:
    case kZipZstdLegacy: {
      Unzstd codec(in);
      done = decompress(codec, limit, index, take, read.cut);
      break;
    }
    default:
      return Err(entry_label(index) + ": unsupported compression method " + std::to_string(e.method));
  }
  if (!done) return Err(done.error());
  if (!read.cut && !read.stopped) {
    if (size != e.uncompressed_size) return Err(entry_label(index) + ": size mismatch");
    if (static_cast<uint32_t>(crc) != e.crc32) return Err(entry_label(index) + ": CRC mismatch");
  }
  return read;
}

Result<ZipContent> ZipArchive::read_content(size_t index, uint64_t limit) const {
  ZipContent out;
  if (index < entries_.size()) reserve_for(out.bytes, entries_[index], limit);
  auto read = read_pieces(
      index,
      [&](std::string_view piece) {
        out.bytes.append(piece);
        return true;
      },
      limit);
  if (!read) return Err(read.error());
  out.cut = read->cut;
  return out;
}

Result<std::string> ZipArchive::read(size_t index, uint64_t limit) const {
  auto out = read_content(index, limit);
  if (!out) return Err(out.error());
  return std::move(out->bytes);
}

Result<std::string> ZipArchive::read(std::string_view name, uint64_t limit) const {
  auto index = find(name);
  if (!index) return Err("zip: no entry named " + std::string(name));
  return read(*index, limit);
}

Result<std::string> ZipArchive::read_text(size_t index, uint64_t limit) const {
  auto out = read_content(index, limit);
  if (!out) return Err(out.error());
  // A member cut at the limit may end inside a character; its text ends before that character.
  if (out->cut) out->bytes.erase(utf8::without_cut_character(out->bytes));
  if (!utf8::is_valid(out->bytes)) return Err(entry_label(index) + ": not valid UTF-8");
  return std::move(out->bytes);
}

Result<std::string> ZipArchive::read_text(std::string_view name, uint64_t limit) const {
  auto index = find(name);
  if (!index) return Err("zip: no entry named " + std::string(name));
  return read_text(*index, limit);
}

}  // namespace vesk
