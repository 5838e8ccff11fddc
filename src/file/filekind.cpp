/*
 * Sorts a file's bytes into a kind by putting the detected MIME type through prefix tests and two
 * exact-match lists. Content with no known signature is split into plain text and binary by its
 * bytes alone. One helper builds each result and adds a fallback vote for kinds other than images
 * and text.
 */
#include "file/filekind.h"

#include <algorithm>

#include "base/utf8.h"
#include "file/magic.h"
#include "file/zip.h"

namespace vesk {
namespace {

constexpr std::string_view kArchiveMimes[] = {
    "application/zip",  "application/gzip",    "application/zstd",    "application/x-xz",
    "application/x-tar", "application/vnd.rar", "application/x-bzip2", "application/x-7z-compressed",
};

constexpr std::string_view kOfficeMimes[] = {
    "application/msword",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation",
};

template <size_t N>
bool listed(const std::string_view (&list)[N], std::string_view mime) {
  return std::find(std::begin(list), std::end(list), mime) != std::end(list);
}

// Without a category no vote is added, and signal and score are ignored.
FileSniff make(FileKind kind, std::optional<std::string_view> mime, const char* category = nullptr,
               const char* signal = nullptr, float score = 0.0f) {
  FileSniff s;
  s.kind = kind;
  if (mime) s.mime = std::string(*mime);
  if (category) s.votes.push_back(make_vote(category, signal, score, Stage::AFile));
  return s;
}

}  // namespace

bool is_archive_mime(std::string_view mime) { return listed(kArchiveMimes, mime); }
bool is_office_mime(std::string_view mime) { return listed(kOfficeMimes, mime); }

FileSniff sniff_file_kind(std::string_view bytes) {
  std::optional<std::string_view> mime = detect_mime(bytes);
  if (!mime) {
    // NUL is itself valid UTF-8, so it needs its own test: "ab\0" is well-formed yet counts as
    // binary.
    bool binary = bytes.find('\0') != std::string_view::npos || !utf8::is_valid(bytes);
    if (binary) return make(FileKind::Binary, std::nullopt, "file_binary", "magic:unknown_binary", 0.7f);
    return make(FileKind::Text, "text/plain");
  }

  // A ZIP archive may be an Office Open XML package; its entry names decide.
  if (*mime == kMimeZip) {
    if (auto zip = ZipArchive::open(bytes)) {
      if (auto office = ooxml_mime(*zip)) mime = office;
    }
  }

  const std::string_view m = *mime;
  if (m.substr(0, 6) == "image/") return make(FileKind::Image, m);
  if (m == "application/pdf") return make(FileKind::Pdf, m, "file_pdf", "magic:pdf", 0.9f);
  if (is_archive_mime(m)) return make(FileKind::Archive, m, "file_archive", "magic:archive", 0.9f);
  if (is_office_mime(m)) return make(FileKind::Office, m, "file_office", "magic:office", 0.9f);
  // A text type alone is not enough: an HTML page holding a lone byte 0xE9 is not UTF-8 and falls
  // through to Binary, keeping text/html as its MIME type.
  if (m.substr(0, 5) == "text/" && utf8::is_valid(bytes)) return make(FileKind::Text, m);
  // Also takes recognised types outside both lists, such as application/vnd.ms-excel or
  // application/x-cpio.
  return make(FileKind::Binary, m, "file_binary", "magic:binary", 0.9f);
}

}  // namespace vesk
