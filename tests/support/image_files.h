// Decoding an image file for a test, the way the program decodes one it has read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/result.h"
#include "image/image.h"
#include "support/text_files.h"

namespace vesk::test_support {

// The decoded image of the file at `path` (a file that cannot be read decodes as no bytes).
inline Result<Image> decode_image_at(const std::filesystem::path& path) {
  const std::string bytes = read_whole_file(path);
  return decode_image(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace vesk::test_support
