// EXIF metadata: finds the EXIF block of an image file held in memory and reads its fields.
//
// Containers: JPEG (APP1 "Exif"), TIFF (the file itself), PNG (eXIf chunk) and WebP (EXIF chunk).
// The block is a TIFF structure: a chain of image file directories (IFD0 describes the primary
// image, IFD1 its thumbnail), with the Exif and GPS directories hanging off IFD0 and the
// interoperability directory off the Exif directory.
//
// Reading is strict about structure, in the way common EXIF readers are: a truncated directory or
// a field whose value lies outside the block makes the whole read fail. Every offset is checked;
// no input can make it read out of bounds, loop or allocate more than the block's size.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace vesk::image {

// Which directory a field was found in.
enum class Context : uint8_t { Tiff, Exif, Gps, Interop };

// Tags this program looks up.
inline constexpr uint16_t kTagMake = 0x010F;              // Tiff
inline constexpr uint16_t kTagModel = 0x0110;             // Tiff
inline constexpr uint16_t kTagDateTimeOriginal = 0x9003;  // Exif
inline constexpr uint16_t kTagFNumber = 0x829D;           // Exif

// One directory entry. The value stays in its raw bytes (byte order of the block).
struct Field {
  Context context = Context::Tiff;
  uint16_t tag = 0;
  uint32_t ifd = 0;  // 0: primary image, 1: thumbnail, ...
  uint16_t type = 0;
  uint32_t count = 0;
  std::vector<uint8_t> value;  // count × type size bytes; empty for unknown types

  // ASCII value up to its first NUL (type 2); empty for other types.
  std::string text() const;
};

class ExifData {
 public:
  bool little_endian = false;
  std::vector<Field> fields;

  // The field with this tag in this context of the given image (0 = primary), or null.
  const Field* find(Context context, uint16_t tag, uint32_t ifd = 0) const;
};

// Parses a TIFF-structured EXIF block ("II*\0" or "MM\0*" header).
Result<ExifData> parse_exif_block(std::span<const uint8_t> block);

// Locates the EXIF block in a JPEG, TIFF, PNG or WebP file and parses it. Errors: an unknown
// container, no EXIF block, or a malformed one.
Result<ExifData> read_exif(std::span<const uint8_t> file);

}  // namespace vesk::image
