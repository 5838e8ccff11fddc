// The byte-level alphabet.
#include "tokenizer/byte_level.h"

#include <array>

#include "base/utf8.h"
#include "tokenizer/components.h"

namespace vesk::tokenizer::detail {

namespace {

// The table is built once, on first use, and maps every byte to its character and to that
// character's UTF-8 form. Encoding looks bytes up in it directly; the way back answers self-mapped
// characters by range and searches the table for the rest.
struct Alphabet {
  std::array<char32_t, 256> chars{};
  std::array<std::string, 256> utf8;
  Alphabet() {
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) {
      bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
      chars[b] = printable ? static_cast<char32_t>(b) : next++;
      utf8::append(utf8[b], chars[b]);
    }
  }
};

const Alphabet& alphabet() {
  static const Alphabet a;
  return a;
}

}  // namespace

std::string byte_level_encode(std::string_view s) {
  const Alphabet& a = alphabet();
  std::string out;
  // No alphabet character lies above U+0143, so each takes at most two bytes.
  out.reserve(s.size() * 2);
  for (char c : s) out += a.utf8[static_cast<unsigned char>(c)];
  return out;
}

std::optional<unsigned char> byte_level_byte(char32_t c) {
  if ((c >= '!' && c <= '~') || (c >= 0xA1 && c <= 0xAC) || (c >= 0xAE && c <= 0xFF))
    return static_cast<unsigned char>(c);
  // 68 bytes are remapped (0x00-0x20, 0x7F-0xA0 and 0xAD), filling U+0100 to U+0143; space, the
  // 33rd, becomes U+0120.
  if (c < 256 || c >= 256 + 68) return std::nullopt;
  const Alphabet& a = alphabet();
  for (int b = 0; b < 256; ++b)
    if (a.chars[b] == c) return static_cast<unsigned char>(b);
  return std::nullopt;
}

}  // namespace vesk::tokenizer::detail
