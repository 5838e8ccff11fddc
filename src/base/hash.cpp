#include "base/hash.h"

namespace vesk {

std::string to_hex(const uint8_t* data, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

Blake3Hasher::Blake3Hasher() { blake3_hasher_init(&state_); }

void Blake3Hasher::update(std::string_view bytes) {
  blake3_hasher_update(&state_, bytes.data(), bytes.size());
}

Blake3Digest Blake3Hasher::finish() const {
  Blake3Digest d{};
  blake3_hasher_finalize(&state_, d.data(), d.size());
  return d;
}

std::string Blake3Hasher::finish_hex() const {
  Blake3Digest d = finish();
  return to_hex(d.data(), d.size());
}

Blake3Digest blake3(std::string_view bytes) {
  Blake3Hasher h;
  h.update(bytes);
  return h.finish();
}

std::string blake3_hex(std::string_view bytes) {
  Blake3Digest d = blake3(bytes);
  return to_hex(d.data(), d.size());
}

}  // namespace vesk
