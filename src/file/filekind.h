// File kind by magic bytes: what a file's content is, before anything else looks at it.
//
// sniff_file_kind routes a file item: images to the image road, PDF and Office documents to text
// extraction, text to the text road, archives and other binaries to their fallback vote. The MIME
// type it settles on becomes the record's MIME type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fusion/vote.h"

namespace vesk {

enum class FileKind : uint8_t { Image, Pdf, Office, Text, Archive, Binary };

struct FileSniff {
  FileKind kind = FileKind::Binary;
  std::optional<std::string> mime;  // absent only for unrecognised binary data
  std::vector<Vote> votes;          // zero or one fallback vote, stage A-file

  bool operator==(const FileSniff&) const = default;
};

// The kind, MIME type and fallback vote of a whole file's content. Pure; never fails.
FileSniff sniff_file_kind(std::string_view bytes);

// The archive MIME types that make an Archive, and the Office types that make an Office file.
bool is_archive_mime(std::string_view mime);
bool is_office_mime(std::string_view mime);

}  // namespace vesk
