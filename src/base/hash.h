// BLAKE3 hashing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <blake3.h>

namespace vesk {

using Blake3Digest = std::array<uint8_t, 32>;

Blake3Digest blake3(std::string_view bytes);
// 64 lowercase hexadecimal digits.
std::string blake3_hex(std::string_view bytes);
std::string to_hex(const uint8_t* data, size_t size);

// Incremental hashing for data that arrives in pieces.
class Blake3Hasher {
 public:
  Blake3Hasher();
  void update(std::string_view bytes);
  Blake3Digest finish() const;
  std::string finish_hex() const;

 private:
  blake3_hasher state_;
};

}  // namespace vesk
