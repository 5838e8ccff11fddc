// A ZIP archive reader over a byte buffer held in memory.
//
// The archive is read through its central directory, so entries come in the central directory's
// order (not the order of the local headers). Zip64 archives are understood. Members may be
// stored or compressed with deflate, bzip2 or Zstandard. Every offset and size read from the
// archive is checked against the buffer before it is used; nothing here trusts the archive.
//
// Untrusted archives are bounded: only the first kZipMaxEntries entries of the central directory
// are considered, and a member is decompressed up to kZipMaxMemberBytes (its content then ends
// there, without error).
//
//   auto zip = ZipArchive::open(bytes);
//   if (!zip) return zip.error();
//   for (size_t i = 0; i < zip->size(); ++i) use(zip->entry(i).name);
//   Result<std::string> xml = zip->read_text("word/document.xml");
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk {

inline constexpr size_t kZipMaxEntries = 10000;
inline constexpr uint64_t kZipMaxMemberBytes = uint64_t{64} << 20;

// Compression methods the reader decompresses.
inline constexpr uint16_t kZipStored = 0;
inline constexpr uint16_t kZipDeflate = 8;
inline constexpr uint16_t kZipBzip2 = 12;
inline constexpr uint16_t kZipZstd = 93;
inline constexpr uint16_t kZipZstdLegacy = 20;  // the id early zstd writers used

// A member's decompressed content.
struct ZipContent {
  std::string bytes;
  bool cut = false;  // stopped at the limit before the member's end
};

// How a piecewise read ended.
struct ZipRead {
  bool cut = false;      // stopped at the limit before the member's end
  bool stopped = false;  // stopped because the sink asked to
};

// Receives a member's content a piece at a time; returns false to stop reading.
using ZipSink = std::function<bool(std::string_view)>;

// One central directory record.
struct ZipEntry {
  std::string name;  // the stored name bytes, unchanged
  uint16_t method = 0;
  uint16_t flags = 0;  // general purpose bit flags
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;  // from the start of the buffer
};

// An opened archive keeps no read position: every method is const and each read decompresses
// through its own stream, so one archive may be read from several threads at once as long as the
// buffer is not changed.
class ZipArchive {
 public:
  // Reads the central directory of `bytes`. The buffer is not copied: it must outlive the archive.
  // Data in front of the archive (a self-extracting stub) is allowed.
  static Result<ZipArchive> open(std::string_view bytes);

  // Entries in central directory order (at most kZipMaxEntries).
  size_t size() const { return entries_.size(); }
  const ZipEntry& entry(size_t index) const { return entries_[index]; }
  std::vector<std::string_view> names() const;

  // Index of the first entry with exactly this name.
  std::optional<size_t> find(std::string_view name) const;

  // Opens an entry: checks that its local header is present and that its data lies inside the
  // buffer, and returns its stored name. Reading is not attempted.
  Result<std::string_view> open_entry(size_t index) const;

  // Decompresses the entry up to `limit` bytes, handing `sink` each piece as it comes (pieces
  // end at any byte). A member read to its end has its size and CRC-32 checked; one that was
  // cut, or stopped by the sink, is not (nothing past the stop is read).
  Result<ZipRead> read_pieces(size_t index, const ZipSink& sink,
                              uint64_t limit = kZipMaxMemberBytes) const;

  // The entry's content and whether it was cut at `limit`.
  Result<ZipContent> read_content(size_t index, uint64_t limit = kZipMaxMemberBytes) const;

  // The entry's content, decompressed up to `limit` bytes. A member that is longer is cut there;
  // a member read to its end has its size and CRC-32 checked.
  Result<std::string> read(size_t index, uint64_t limit = kZipMaxMemberBytes) const;
  Result<std::string> read(std::string_view name, uint64_t limit = kZipMaxMemberBytes) const;

  // Like read, and the content must be valid UTF-8. When the member was cut at the limit, an
  // incomplete character at the cut is dropped.
  Result<std::string> read_text(size_t index, uint64_t limit = kZipMaxMemberBytes) const;
  Result<std::string> read_text(std::string_view name, uint64_t limit = kZipMaxMemberBytes) const;

 private:
  struct Located {
    uint64_t data_offset = 0;
  };
  Result<Located> locate(size_t index) const;

  std::string_view data_;
  std::vector<ZipEntry> entries_;
};

}  // namespace vesk
