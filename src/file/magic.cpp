#include "file/magic.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "file/zip.h"

namespace vesk {
namespace {

using Mime = std::optional<std::string_view>;
using namespace std::string_view_literals;

uint8_t byte_at(std::string_view d, size_t at) { return static_cast<uint8_t>(d[at]); }
uint16_t le16(std::string_view d, size_t at) {
  return static_cast<uint16_t>(byte_at(d, at) | byte_at(d, at + 1) << 8);
}
uint32_t le32(std::string_view d, size_t at) {
  return static_cast<uint32_t>(le16(d, at)) | static_cast<uint32_t>(le16(d, at + 2)) << 16;
}
uint32_t be32(std::string_view d, size_t at) {
  return static_cast<uint32_t>(byte_at(d, at)) << 24 | static_cast<uint32_t>(byte_at(d, at + 1)) << 16 |
         static_cast<uint32_t>(byte_at(d, at + 2)) << 8 | byte_at(d, at + 3);
}
bool has_at(std::string_view d, size_t at, std::string_view magic) {
  return at <= d.size() && d.size() - at >= magic.size() && d.compare(at, magic.size(), magic) == 0;
}

// ---- images --------------------------------------------------------------------------------

Mime riff(std::string_view d) {
  if (d.size() < 12) return std::nullopt;
  if (has_at(d, 8, "WEBP")) return "image/webp";
  if (has_at(d, 8, "WAVE")) return "audio/x-wav";
  if (has_at(d, 8, "AVI ")) return "video/x-msvideo";
  return std::nullopt;
}

Mime bmp(std::string_view d) {
  if (d.size() < 28) return std::nullopt;
  uint32_t dib = le32(d, 14);
  if (dib == 12) return le16(d, 22) == 1 ? Mime("image/bmp") : std::nullopt;
  static constexpr uint32_t kSizes[] = {16, 40, 52, 56, 64, 108, 124};
  if (std::find(std::begin(kSizes), std::end(kSizes), dib) == std::end(kSizes)) return std::nullopt;
  return le16(d, 26) == 1 ? Mime("image/bmp") : std::nullopt;
}

Mime ico(std::string_view d) {
  if (d.size() < 22) return std::nullopt;
  uint32_t count = le16(d, 4);
  if (count == 0 || byte_at(d, 9) != 0 || le16(d, 10) > 1) return std::nullopt;
  static constexpr uint16_t kDepths[] = {0, 1, 2, 4, 8, 16, 24, 32};
  if (std::find(std::begin(kDepths), std::end(kDepths), le16(d, 12)) == std::end(kDepths))
    return std::nullopt;
  if (le32(d, 14) == 0 || le32(d, 18) < 6 + 16 * count) return std::nullopt;
  return "image/vnd.microsoft.icon";
}

// Netpbm: "P1".."P7" and a header whose fields are all present and numeric.
Mime pnm(std::string_view d) {
  if (d.size() < 3 || d[1] < '1' || d[1] > '7') return std::nullopt;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  if (!space(d[2])) return std::nullopt;
  const char kind = d[1];
  size_t i = 2;
  auto skip = [&] {
    while (i < d.size()) {
      if (space(d[i])) {
        ++i;
      } else if (d[i] == '#') {
        while (i < d.size() && d[i] != '\n' && d[i] != '\r') ++i;
      } else {
        break;
      }
    }
  };
  if (kind == '7') {
    skip();
    static constexpr std::string_view kKeys[] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL", "TUPLTYPE", "ENDHDR"};
    for (std::string_view k : kKeys)
      if (has_at(d, i, k)) return "image/x-portable-arbitrarymap";
    return std::nullopt;
  }
  const int fields = (kind == '1' || kind == '4') ? 2 : 3;
  for (int f = 0; f < fields; ++f) {
    skip();
    size_t start = i;
    while (i < d.size() && i - start < 10 && d[i] >= '0' && d[i] <= '9') ++i;
    if (i == start) return std::nullopt;
    if (i < d.size() && !space(d[i]) && d[i] != '#') return std::nullopt;
  }
  switch (kind) {
    case '1': case '4': return "image/x-portable-bitmap";
    case '2': case '5': return "image/x-portable-graymap";
    default: return "image/x-portable-pixmap";
  }
}

Mime dds(std::string_view d) {
  return d.size() >= 8 && le32(d, 4) == 124 ? Mime("image/vnd.ms-dds") : std::nullopt;
}

Mime psd(std::string_view d) {
  if (d.size() < 6) return std::nullopt;
  uint16_t version = static_cast<uint16_t>(byte_at(d, 4) << 8 | byte_at(d, 5));
  return version == 1 || version == 2 ? Mime("image/vnd.adobe.photoshop") : std::nullopt;
}

// TGA has no leading signature; version 2 files end with a fixed footer.
Mime tga(std::string_view d) {
  constexpr std::string_view kFooter("TRUEVISION-XFILE.\0", 18);
  if (d.size() < 18 + 26 || d.substr(d.size() - kFooter.size()) != kFooter) return std::nullopt;
  uint8_t colormap = byte_at(d, 1), type = byte_at(d, 2);
  bool known = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
  return colormap <= 1 && known ? Mime("image/x-tga") : std::nullopt;
}

// ISO base media files: the brands of the leading "ftyp" box name the format.
Mime iso_bmff(std::string_view d) {
  if (d.size() < 12) return std::nullopt;
  std::string_view major = d.substr(8, 4);
  size_t box = std::min<size_t>({be32(d, 0), d.size(), 4096});
  auto has_brand = [&](std::string_view b) {
    for (size_t at = 16; at + 4 <= box; at += 4)
      if (d.substr(at, 4) == b) return true;
    return false;
  };
  if (major == "avif" || major == "avis") return "image/avif";
  static constexpr std::string_view kHeif[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs"};
  if (std::find(std::begin(kHeif), std::end(kHeif), major) != std::end(kHeif)) return "image/heif";
  if (major == "mif1" || major == "msf1")
    return has_brand("avif") || has_brand("avis") ? "image/avif" : "image/heif";
  if (major == "M4A " || major == "M4B ") return "audio/mp4";
  if (major == "M4V ") return "video/x-m4v";
  if (major == "qt  ") return "video/quicktime";
  if (major.substr(0, 3) == "3gp") return "video/3gpp";
  if (major.substr(0, 3) == "3g2") return "video/3gpp2";
  return "video/mp4";
}

// ---- archives and documents ----------------------------------------------------------------

Mime bzip2(std::string_view d) {
  return d.size() >= 4 && d[3] >= '1' && d[3] <= '9' ? Mime("application/x-bzip2") : std::nullopt;
}

// Packages whose first member is a stored "mimetype" file naming the package type.
Mime zip_mimetype_member(std::string_view d) {
  static constexpr std::string_view kKnown[] = {
      "application/epub+zip",
      "application/vnd.oasis.opendocument.text",
      "application/vnd.oasis.opendocument.text-template",
      "application/vnd.oasis.opendocument.text-master",
      "application/vnd.oasis.opendocument.spreadsheet",
      "application/vnd.oasis.opendocument.spreadsheet-template",
      "application/vnd.oasis.opendocument.presentation",
      "application/vnd.oasis.opendocument.presentation-template",
      "application/vnd.oasis.opendocument.graphics",
      "application/vnd.oasis.opendocument.graphics-template",
      "application/vnd.oasis.opendocument.chart",
      "application/vnd.oasis.opendocument.formula",
      "application/vnd.oasis.opendocument.image",
      "application/vnd.oasis.opendocument.base",
  };
  if (d.size() < 38 || le32(d, 0) != 0x04034b50 || le16(d, 8) != 0 || le16(d, 26) != 8 ||
      !has_at(d, 30, "mimetype"))
    return std::nullopt;
  size_t at = 38 + le16(d, 28);
  size_t len = le32(d, 18);
  if (len > 100 || at > d.size() || d.size() - at < len) return std::nullopt;
  std::string_view content = d.substr(at, len);
  for (std::string_view m : kKnown)
    if (content == m) return m;
  return std::nullopt;
}

Mime zip_family(std::string_view d) {
  if (Mime m = zip_mimetype_member(d)) return m;
  auto zip = ZipArchive::open(d);
  if (!zip) return kMimeZip;
  if (Mime m = ooxml_mime(*zip)) return m;
  return kMimeZip;
}

// Compound File Binary (legacy Office and others): the streams directly under the root storage
// tell a Word document from a workbook, a presentation or a mail message.
Mime compound_file(std::string_view d) {
  constexpr std::string_view kGeneric = "application/x-ole-storage";
  if (d.size() < 512) return kGeneric;
  const uint16_t shift = le16(d, 0x1E);
  if (shift != 9 && shift != 12) return kGeneric;
  const size_t ss = size_t{1} << shift;
  const uint64_t sectors_in_file = d.size() / ss;  // an upper bound on every chain's length
  constexpr uint32_t kMaxRegular = 0xFFFFFFFA;

  auto sector = [&](uint32_t n) -> std::optional<size_t> {
    uint64_t at = (uint64_t{n} + 1) * ss;
    if (n >= kMaxRegular || at > d.size() || d.size() - at < ss) return std::nullopt;
    return static_cast<size_t>(at);
  };

  // The FAT's own sectors: 109 in the header, the rest along the DIFAT chain.
  std::vector<uint32_t> fat;
  for (size_t k = 0; k < 109; ++k) {
    uint32_t s = le32(d, 0x4C + 4 * k);
    if (s < kMaxRegular) fat.push_back(s);
  }
  uint32_t difat = le32(d, 0x44);
  for (uint64_t steps = 0; difat < kMaxRegular && steps <= sectors_in_file; ++steps) {
    auto at = sector(difat);
    if (!at) break;
    for (size_t k = 0; k + 1 < ss / 4; ++k) {
      uint32_t s = le32(d, *at + 4 * k);
      if (s < kMaxRegular) fat.push_back(s);
    }
    difat = le32(d, *at + ss - 4);
  }
  auto next = [&](uint32_t n) -> uint32_t {
    size_t per = ss / 4;
    size_t k = n / per;
    if (k >= fat.size()) return 0xFFFFFFFE;
    auto at = sector(fat[k]);
    return at ? le32(d, *at + 4 * (n % per)) : 0xFFFFFFFE;
  };

  struct Node {
    std::string name;  // ASCII name; empty when it holds other characters
    uint32_t left, right, child;
  };
  std::vector<Node> dir;
  std::string root_clsid;
  uint32_t s = le32(d, 0x30);
  for (uint64_t steps = 0; s < kMaxRegular && steps <= sectors_in_file && dir.size() < 65536; ++steps) {
    auto at = sector(s);
    if (!at) break;
    for (size_t off = *at; off + 128 <= *at + ss; off += 128) {
      size_t name_bytes = std::min<size_t>(le16(d, off + 64), 64);
      std::string name;
      for (size_t k = 0; k + 1 < name_bytes; k += 2) {
        uint16_t c = le16(d, off + k);
        if (c == 0) break;
        if (c >= 0x80) {
          name.clear();
          break;
        }
        name.push_back(static_cast<char>(c));
      }
      if (dir.empty()) root_clsid.assign(d.substr(off + 80, 16));
      dir.push_back(Node{std::move(name), le32(d, off + 68), le32(d, off + 72), le32(d, off + 76)});
    }
    s = next(s);
  }
  if (dir.empty()) return kGeneric;

  // Walk the red-black tree of the root's children.
  bool word = false, excel = false, powerpoint = false, outlook = false;
  std::vector<bool> seen(dir.size(), false);
  std::vector<uint32_t> stack{dir[0].child};
  while (!stack.empty()) {
    uint32_t n = stack.back();
    stack.pop_back();
    if (n >= dir.size() || seen[n]) continue;
    seen[n] = true;
    const std::string& name = dir[n].name;
    word |= name == "WordDocument";
    excel |= name == "Workbook" || name == "Book";
    powerpoint |= name == "PowerPoint Document";
    outlook |= name == "__nameid_version1.0" || name.rfind("__substg1.0_", 0) == 0;
    stack.push_back(dir[n].left);
    stack.push_back(dir[n].right);
  }
  if (word) return "application/msword";
  if (excel) return "application/vnd.ms-excel";
  if (powerpoint) return "application/vnd.ms-powerpoint";
  if (outlook) return "application/vnd.ms-outlook";
  // The Windows Installer database class, {000C1084-0000-0000-C000-000000000046}.
  constexpr std::string_view kMsi("\x84\x10\x0C\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
  if (root_clsid == kMsi) return "application/x-msi";
  return kGeneric;
}

// ---- programs and media --------------------------------------------------------------------

Mime dos_or_pe(std::string_view d) {
  if (d.size() < 64) return std::nullopt;
  uint32_t pe = le32(d, 60);
  if (has_at(d, pe, std::string_view("PE\0\0", 4))) return "application/vnd.microsoft.portable-executable";
  // A DOS program header holds zero bytes; text that merely starts with "MZ" does not.
  if (d.substr(2, 62).find('\0') != std::string_view::npos) return "application/x-dosexec";
  return std::nullopt;
}

Mime cafebabe(std::string_view d) {
  if (d.size() < 8) return std::nullopt;
  // Fat Mach-O binaries hold an architecture count here; Java classes a version of 45 or more.
  return be32(d, 4) < 45 ? Mime("application/x-mach-binary") : Mime("application/java-vm");
}

Mime aiff(std::string_view d) {
  return has_at(d, 8, "AIFF") || has_at(d, 8, "AIFC") ? Mime("audio/aiff") : std::nullopt;
}

Mime ebml(std::string_view d) {
  return d.substr(0, 64).find("webm") != std::string_view::npos ? "video/webm" : "video/x-matroska";
}

// The length in bytes of the MPEG audio frame whose header starts at `at`, or nothing when the
// four bytes there are no valid header: eleven sync bits, then a defined version, layer, bit rate
// (free format is not taken: it gives no length) and sample rate, and no reserved emphasis.
std::optional<size_t> mpeg_frame_length(std::string_view d, size_t at) {
  if (at > d.size() || d.size() - at < 4) return std::nullopt;
  const uint8_t b1 = byte_at(d, at + 1), b2 = byte_at(d, at + 2), b3 = byte_at(d, at + 3);
  if (byte_at(d, at) != 0xFF || (b1 & 0xE0) != 0xE0) return std::nullopt;
  const int version = (b1 >> 3) & 3;  // 0: MPEG 2.5, 1: reserved, 2: MPEG 2, 3: MPEG 1
  const int layer = 4 - ((b1 >> 1) & 3);  // 4: reserved
  const int bitrate_index = b2 >> 4;
  const int rate_index = (b2 >> 2) & 3;
  const int padding = (b2 >> 1) & 1;
  if (version == 1 || layer == 4 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3 ||
      (b3 & 3) == 2) {
    return std::nullopt;
  }
  // Bit rates in kbit/s by table (MPEG 1 layers I, II, III; MPEG 2 and 2.5 layer I; their layers
  // II and III) and index; sample rates in Hz by version.
  static constexpr uint16_t kKbps[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
  };
  static constexpr uint32_t kRates[4][3] = {
      {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  const bool mpeg1 = version == 3;
  const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
  const size_t bps = size_t{kKbps[table][bitrate_index]} * 1000;
  const size_t rate = kRates[version][rate_index];
  if (layer == 1) return (12 * bps / rate + padding) * 4;
  const size_t per_frame = (layer == 3 && !mpeg1) ? 72 : 144;
  return per_frame * bps / rate + padding;
}

// ADTS (AAC) by its sync and layer 0; MPEG audio by a valid frame header followed, where that
// frame ends, by another valid header. The byte-order mark of UTF-16 or UTF-32 little-endian text
// (FF FE) also starts with the sync bits, and the text after it often gives fields that look
// valid; the second header is what such text lacks.
Mime mpeg_audio(std::string_view d) {
  if (d.size() < 2) return std::nullopt;
  if ((byte_at(d, 1) & 0xF6) == 0xF0) return "audio/aac";
  std::optional<size_t> first = mpeg_frame_length(d, 0);
  if (!first || !mpeg_frame_length(d, *first)) return std::nullopt;
  return "audio/mpeg";
}

// A tar header block without the POSIX "ustar" magic (the version 7 format) is known by its
// checksum: the octal number at offset 148 is the sum of the block's 512 bytes, counting the
// eight checksum bytes as spaces (some old writers summed signed bytes; both are accepted).
Mime old_tar(std::string_view d) {
  if (d.size() < 512 || byte_at(d, 0) == 0) return std::nullopt;
  size_t i = 148;
  const size_t field_end = 156;
  while (i < field_end && d[i] == ' ') ++i;
  uint32_t stored = 0;
  size_t digits = 0;
  for (; i < field_end && d[i] >= '0' && d[i] <= '7'; ++i, ++digits) stored = stored * 8 + (d[i] - '0');
  if (digits == 0) return std::nullopt;
  for (; i < field_end; ++i) {
    if (d[i] != ' ' && d[i] != '\0') return std::nullopt;
  }
  uint32_t unsigned_sum = 0;
  int32_t signed_sum = 0;
  for (size_t k = 0; k < 512; ++k) {
    const bool in_field = k >= 148 && k < field_end;
    const uint8_t b = in_field ? uint8_t{' '} : byte_at(d, k);
    unsigned_sum += b;
    signed_sum += static_cast<int8_t>(b);
  }
  if (stored == unsigned_sum || static_cast<int32_t>(stored) == signed_sum) return "application/x-tar";
  return std::nullopt;
}

// The first pages of an Ogg file are the beginning-of-stream pages, one per logical stream, each
// holding its codec's identification header; a file with a video stream among them is video.
Mime ogg(std::string_view d) {
  static constexpr std::string_view kVideo[] = {"\x80theora"sv, "\x01video\0\0\0"sv, "BBCD\0"sv,
                                                "\x80" "daala"sv};
  constexpr size_t kPageHeader = 27;
  size_t at = 0;
  for (int page = 0; page < 64 && has_at(d, at, "OggS") && d.size() - at > kPageHeader; ++page) {
    if ((byte_at(d, at + 5) & 2) == 0) break;  // past the beginning-of-stream pages
    const size_t segments = byte_at(d, at + 26);
    const size_t packet = at + kPageHeader + segments;
    if (packet > d.size()) break;
    for (std::string_view v : kVideo) {
      if (has_at(d, packet, v)) return "video/ogg";
    }
    size_t body = 0;
    for (size_t k = 0; k < segments; ++k) body += byte_at(d, at + kPageHeader + k);
    at = packet + body;
  }
  return "audio/ogg";
}

// cpio archives in the portable ASCII forms ("070701" and "070702" with hexadecimal fields,
// "070707" with octal ones): the whole header is digits of its base.
Mime cpio_ascii(std::string_view d) {
  const bool odc = has_at(d, 0, "070707");
  const size_t header = odc ? 76 : 110;
  if (d.size() < header) return std::nullopt;
  for (size_t i = 6; i < header; ++i) {
    const char c = d[i];
    const bool digit = odc ? c >= '0' && c <= '7'
                           : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (!digit) return std::nullopt;
  }
  return "application/x-cpio";
}

// The old binary cpio header, in either byte order (its magic 070707 octal tells which): 26 bytes,
// then the name of the length given at offset 20, NUL included.
Mime cpio_binary(std::string_view d) {
  if (d.size() < 26) return std::nullopt;
  const bool little = byte_at(d, 0) == 0xC7;
  const size_t name_size = little ? le16(d, 20) : static_cast<size_t>(byte_at(d, 20) << 8 | byte_at(d, 21));
  if (name_size == 0 || d.size() - 26 < name_size || d[26 + name_size - 1] != '\0') return std::nullopt;
  return "application/x-cpio";
}

// Embedded OpenType: the "LP" magic at 34, a known version and a font no larger than the whole.
Mime eot(std::string_view d) {
  if (d.size() < 36) return std::nullopt;
  const uint32_t version = le32(d, 8);
  if (version != 0x00010000 && version != 0x00020001 && version != 0x00020002) return std::nullopt;
  return le32(d, 4) < le32(d, 0) ? Mime("application/vnd.ms-fontobject") : std::nullopt;
}

// TrueType: the 0x00010000 version is followed by a table directory. Other files open with the
// same four bytes (a GTK icon cache, version 1.0), so at least one table and printable four-letter
// table tags are asked for.
Mime truetype(std::string_view d) {
  if (d.size() < 12) return std::nullopt;
  const size_t tables = static_cast<size_t>(byte_at(d, 4) << 8 | byte_at(d, 5));
  if (tables == 0) return std::nullopt;
  for (size_t t = 0; t < tables; ++t) {
    const size_t record = 12 + 16 * t;
    if (record + 4 > d.size()) return t > 0 ? Mime("font/ttf") : std::nullopt;
    for (size_t k = 0; k < 4; ++k) {
      const uint8_t c = byte_at(d, record + k);
      if (c < 0x20 || c > 0x7E) return std::nullopt;
    }
  }
  return "font/ttf";
}

Mime deb_or_ar(std::string_view d) {
  return has_at(d, 8, "debian-binary") ? "application/vnd.debian.binary-package" : "application/x-unix-archive";
}

// ---- text ----------------------------------------------------------------------------------

size_t skip_bom_and_space(std::string_view d) {
  size_t i = has_at(d, 0, "\xEF\xBB\xBF") ? 3 : 0;
  while (i < d.size() && (d[i] == ' ' || d[i] == '\t' || d[i] == '\n' || d[i] == '\r' || d[i] == '\f')) ++i;
  return i;
}

bool has_at_nocase(std::string_view d, size_t at, std::string_view upper) {
  if (at > d.size() || d.size() - at < upper.size()) return false;
  for (size_t k = 0; k < upper.size(); ++k) {
    char c = d[at + k];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[k]) return false;
  }
  return true;
}

// A script by the program its "#!" line names (for "env", the program env runs): the usual types
// of a few interpreters, a shell script for any other.
Mime script(std::string_view d) {
  static constexpr struct {
    std::string_view stem;
    std::string_view mime;
  } kInterpreters[] = {
      {"python", "text/x-script.python"}, {"perl", "text/x-perl"},   {"nodejs", "text/javascript"},
      {"node", "text/javascript"},        {"ruby", "text/x-ruby"},   {"lua", "text/x-lua"},
      {"tclsh", "text/x-tcl"},            {"wish", "text/x-tcl"},    {"php", "text/x-php"},
  };
  std::string_view line = d.substr(2);  // after the "#!"
  line = line.substr(0, std::min(line.find('\n'), size_t{256}));
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  size_t i = 0;
  // The next word of the line, or an empty one at its end.
  auto word = [&] {
    while (i < line.size() && blank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    return line.substr(start, i - start);
  };
  auto base_name = [](std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
  };
  std::string_view program = base_name(word());
  if (program == "env") {
    do {
      program = word();
    } while (program.starts_with('-'));
    program = base_name(program);
  }
  for (const auto& [stem, mime] : kInterpreters) {
    if (!program.starts_with(stem)) continue;
    // A version may follow the name (python3, python2.7, php8.2), and a build's suffix may follow
    // the version (perl5.36-x86_64-linux-gnu).
    const std::string_view rest = program.substr(stem.size());
    const size_t version_end = std::min(rest.find_first_not_of("0123456789."), rest.size());
    if (version_end == rest.size() || (version_end > 0 && rest[version_end] == '-')) return mime;
  }
  return "text/x-shellscript";
}

Mime xml(std::string_view d) { return has_at(d, skip_bom_and_space(d), "<?xml") ? Mime("text/xml") : std::nullopt; }

// The HTML patterns of the WHATWG MIME sniffing rules: a known tag after leading white space,
// followed by a space or ">".
Mime html(std::string_view d) {
  static constexpr std::string_view kTags[] = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  size_t i = skip_bom_and_space(d);
  for (std::string_view tag : kTags) {
    if (!has_at_nocase(d, i, tag)) continue;
    size_t end = i + tag.size();
    if (end < d.size() && (d[end] == ' ' || d[end] == '>')) return "text/html";
  }
  return std::nullopt;
}

// ---- the table -----------------------------------------------------------------------------

// One signature: `magic` at `offset` (an empty magic always matches); then either the fixed
// `mime`, or `refine` decides (and may still decline, letting later rules try).
struct Rule {
  size_t offset;
  std::string_view magic;
  std::string_view mime;
  Mime (*refine)(std::string_view) = nullptr;
};

// Checked in order; the first rule that recognises the bytes wins.
const Rule kRules[] = {
    // Images.
    {0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    {0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    {0, "GIF87a"sv, "image/gif"},
    {0, "GIF89a"sv, "image/gif"},
    {0, "RIFF"sv, {}, riff},
    {0, "II*\0"sv, "image/tiff"},
    {0, "MM\0*"sv, "image/tiff"},
    {0, "II+\0"sv, "image/tiff"},
    {0, "MM\0+"sv, "image/tiff"},
    {0, "BM"sv, {}, bmp},
    {0, "\0\0\1\0"sv, {}, ico},
    {0, "P"sv, {}, pnm},
    {0, "DDS "sv, {}, dds},
    {0, "#?RADIANCE\n"sv, "image/vnd.radiance"},
    {0, "#?RGBE\n"sv, "image/vnd.radiance"},
    {0, "v/1\x01"sv, "image/x-exr"},
    {0, "farbfeld"sv, "image/x-farbfeld"},
    {0, "qoif"sv, "image/qoi"},
    {0, "8BPS"sv, {}, psd},
    {0, "gimp xcf "sv, "image/x-xcf"},
    {4, "ftyp"sv, {}, iso_bmff},
    {0, "\xFF\x0A"sv, "image/jxl"},
    {0, "\0\0\0\x0CJXL \r\n\x87\n"sv, "image/jxl"},
    // Documents.
    {0, "%PDF-"sv, "application/pdf"},
    {0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, {}, compound_file},
    // Archives and compressed data.
    {0, "PK\x03\x04"sv, {}, zip_family},
    {0, "PK\x05\x06"sv, {}, zip_family},
    {0, "PK\x07\x08"sv, {}, zip_family},
    {0, "\x1F\x8B\x08"sv, "application/gzip"},
    {0, "\x28\xB5\x2F\xFD"sv, "application/zstd"},
    {0, "\xFD" "7zXZ\0"sv, "application/x-xz"},
    {0, "BZh"sv, {}, bzip2},
    {0, "7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"},
    {0, "Rar!\x1A\x07\x00"sv, "application/vnd.rar"},
    {0, "Rar!\x1A\x07\x01\x00"sv, "application/vnd.rar"},
    {257, "ustar"sv, "application/x-tar"},
    {0, "\x04\x22\x4D\x18"sv, "application/x-lz4"},
    {0, "070701"sv, {}, cpio_ascii},
    {0, "070702"sv, {}, cpio_ascii},
    {0, "070707"sv, {}, cpio_ascii},
    {0, "\xC7\x71"sv, {}, cpio_binary},
    {0, "\x71\xC7"sv, {}, cpio_binary},
    {0, "LZIP"sv, "application/x-lzip"},
    {0, "MSCF\0\0\0\0"sv, "application/vnd.ms-cab-compressed"},
    {0, "ISc("sv, "application/x-installshield"},
    {0, "!<arch>\n"sv, {}, deb_or_ar},
    {0, "\xED\xAB\xEE\xDB"sv, "application/x-rpm"},
    {0x8001, "CD001"sv, "application/x-iso9660-image"},
    // Programs and databases.
    {0, "\x7F" "ELF"sv, "application/x-executable"},
    {0, "MZ"sv, {}, dos_or_pe},
    {0, "\xFE\xED\xFA\xCE"sv, "application/x-mach-binary"},
    {0, "\xFE\xED\xFA\xCF"sv, "application/x-mach-binary"},
    {0, "\xCE\xFA\xED\xFE"sv, "application/x-mach-binary"},
    {0, "\xCF\xFA\xED\xFE"sv, "application/x-mach-binary"},
    {0, "\xCA\xFE\xBA\xBE"sv, {}, cafebabe},
    {0, "\0asm"sv, "application/wasm"},
    {0, "dex\n"sv, "application/vnd.android.dex"},
    {0, "SQLite format 3\0"sv, "application/vnd.sqlite3"},
    // Fonts.
    {0, "wOFF"sv, "font/woff"},
    {0, "wOF2"sv, "font/woff2"},
    {0, "\0\1\0\0"sv, {}, truetype},
    {0, "OTTO"sv, "font/otf"},
    {0, "ttcf"sv, "font/collection"},
    {34, "LP"sv, {}, eot},
    // Audio and video.
    {0, "ID3"sv, "audio/mpeg"},
    {0, "\xFF"sv, {}, mpeg_audio},
    {0, "fLaC"sv, "audio/x-flac"},
    {0, "OggS"sv, {}, ogg},
    {0, "MThd"sv, "audio/midi"},
    {0, "FORM"sv, {}, aiff},
    {0, "#!AMR"sv, "audio/amr"},
    {0, "\x1A\x45\xDF\xA3"sv, {}, ebml},
    {0, "FLV\x01"sv, "video/x-flv"},
    {0, "\0\0\1\xBA"sv, "video/mpeg"},
    {0, "\0\0\1\xB3"sv, "video/mpeg"},
    {0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv, "video/x-ms-asf"},
    {0, ".RMF\0\0\0"sv, "application/vnd.rn-realmedia"},
    // Formats recognised by a trailer or a checksum.
    {0, {}, {}, tga},
    {0, {}, {}, old_tar},
    // Text.
    {0, {}, {}, xml},
    {0, {}, {}, html},
    {0, "#!"sv, {}, script},
};

}  // namespace

std::optional<std::string_view> detect_mime(std::string_view bytes) {
  for (const Rule& r : kRules) {
    if (!has_at(bytes, r.offset, r.magic)) continue;
    if (!r.refine) return r.mime;
    if (Mime m = r.refine(bytes)) return m;
  }
  return std::nullopt;
}

std::optional<std::string_view> ooxml_mime(const ZipArchive& zip) {
  bool word = false, sheet = false, slides = false;
  for (size_t i = 0; i < zip.size(); ++i) {
    auto name = zip.open_entry(i);
    if (!name) continue;
    word |= *name == "word/document.xml";
    sheet |= *name == "xl/workbook.xml";
    slides |= name->substr(0, 20) == "ppt/presentation.xml";
  }
  if (word) return kMimeDocx;
  if (sheet) return kMimeXlsx;
  if (slides) return kMimePptx;
  return std::nullopt;
}

}  // namespace vesk
