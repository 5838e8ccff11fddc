// Builds small ZIP archives in memory for tests: any of the reader's compression methods
// (Zstandard included, which Python's zipfile cannot write), optional Zip64 records.
#pragma once

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::filetest {

struct ZipMember {
  std::string name;
  std::string data;
  uint16_t method = 0;  // 0 stored, 8 deflate, 12 bzip2, 93 or 20 zstd; anything else is stored raw
};

// Each compressing branch sizes `out` for the worst case, compresses in one call and shrinks it to
// the length produced, so build_zip can record `size()` as the compressed size.
inline std::string zip_compress(uint16_t method, std::string_view data) {
  std::string out;
  if (method == 8) {
    // Window bits of -15 select raw deflate without a zlib header or checksum, the form a ZIP
    // member holds. deflateBound comes after this call because the bound depends on these
    // settings.
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    out.resize(deflateBound(&s, data.size()));
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
  } else if (method == 12) {
    // `len` carries the capacity in and the compressed length out. Input can grow, hence the
    // margin: 5000 bytes get 5000 + 50 + 700 = 5750.
    unsigned len = static_cast<unsigned>(data.size() + data.size() / 100 + 700);
    out.resize(len);
    BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()),
                             static_cast<unsigned>(data.size()), 9, 0, 0);
    out.resize(len);
  } else if (method == 93 || method == 20) {
    out.resize(ZSTD_compressBound(data.size()));
    size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd");
    out.resize(n);
  } else {
    // The headers still declare the requested id, so asking for method 14 gives an archive with a
    // method the reader does not support.
    out.assign(data);
  }
  return out;
}

inline void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
inline void put64(std::string& s, uint64_t v) {
  put32(s, static_cast<uint32_t>(v));
  put32(s, static_cast<uint32_t>(v >> 32));
}

// Local headers and payloads go straight into `out` while directory records gather in `dir`,
// because the directory must follow the last member.
inline std::string build_zip(const std::vector<ZipMember>& members, bool zip64 = false) {
  std::string out, dir;
  for (const ZipMember& m : members) {
    std::string comp = zip_compress(m.method, m.data);
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
    // Taken before the local header is written, so it points at that header's signature.
    uint64_t offset = out.size();
    put32(out, 0x04034b50);
    put16(out, 20); put16(out, 0); put16(out, m.method); put32(out, 0); put32(out, crc);
    put32(out, static_cast<uint32_t>(comp.size())); put32(out, static_cast<uint32_t>(m.data.size()));
    put16(out, static_cast<uint32_t>(m.name.size())); put16(out, 0);
    out += m.name;
    out += comp;

    put32(dir, 0x02014b50);
    put16(dir, 20); put16(dir, 20); put16(dir, 0); put16(dir, m.method); put32(dir, 0); put32(dir, crc);
    // All-ones values here and in the offset below send the reader to the Zip64 extra field for
    // the real ones.
    if (zip64) {
      put32(dir, 0xFFFFFFFF); put32(dir, 0xFFFFFFFF);
    } else {
      put32(dir, static_cast<uint32_t>(comp.size())); put32(dir, static_cast<uint32_t>(m.data.size()));
    }
    put16(dir, static_cast<uint32_t>(m.name.size())); put16(dir, zip64 ? 28 : 0);
    put16(dir, 0); put16(dir, 0); put16(dir, 0); put32(dir, 0);
    put32(dir, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(offset));
    dir += m.name;
    if (zip64) {
      // Tag 1 and a length of 24: with this 4-byte heading that makes the 28 declared above. The
      // uncompressed size comes first, the reverse of the fixed header.
      put16(dir, 1); put16(dir, 24);
      put64(dir, m.data.size()); put64(dir, comp.size()); put64(dir, offset);
    }
  }
  uint64_t dir_offset = out.size();
  out += dir;
  if (zip64) {
    uint64_t rec = out.size();
    // The 44 counts the bytes after this length field: 2 + 2 + 4 + 4 + 4 * 8. The locator then
    // stores `rec`, through which a reader finds this record.
    put32(out, 0x06064b50); put64(out, 44); put16(out, 45); put16(out, 45); put32(out, 0); put32(out, 0);
    put64(out, members.size()); put64(out, members.size()); put64(out, dir.size()); put64(out, dir_offset);
    put32(out, 0x07064b50); put32(out, 0); put64(out, rec); put32(out, 1);
  }
  put32(out, 0x06054b50); put16(out, 0); put16(out, 0);
  uint32_t count = zip64 ? 0xFFFF : static_cast<uint32_t>(members.size());
  put16(out, count); put16(out, count);
  put32(out, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(dir.size()));
  put32(out, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(dir_offset));
  put16(out, 0);
  return out;
}

}  // namespace vesk::filetest
