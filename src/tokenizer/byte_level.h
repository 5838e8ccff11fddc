// Internal: the byte-level alphabet, which gives each of the 256 byte values a printable
// character ('!'..'~', '¡'..'¬', '®'..'ÿ' stand for themselves; the other bytes take the
// characters from U+0100 upwards in byte order).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::tokenizer::detail {

// Each byte of `s` as its alphabet character, in UTF-8.
std::string byte_level_encode(std::string_view s);
// The byte a character of the alphabet stands for.
std::optional<unsigned char> byte_level_byte(char32_t c);

}  // namespace vesk::tokenizer::detail
