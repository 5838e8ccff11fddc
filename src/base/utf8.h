// UTF-8 helpers: decoding with the standard replacement rule, validation, counting characters.
//
// Invalid input is read the way lossy decoders agree on: each maximal invalid subpart (the longest
// prefix of a well-formed sequence, or a single byte when no well-formed sequence starts there)
// stands for one U+FFFD. A "character" is a Unicode scalar value; an invalid subpart counts as one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// One decoded character: its scalar value (U+FFFD for an invalid subpart), its length in bytes
// (at least 1) and whether the bytes were well formed.
struct Decoded {
  char32_t cp = kReplacement;
  size_t len = 1;
  bool valid = false;
};

// Decodes the character that starts at byte `i` (< s.size()). Inline, as the step of the loops
// over text (here and in the regex layer): ASCII costs one test, other characters a few.
inline Decoded decode(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {kReplacement, k, false};
    const unsigned char b = byte(i + k);
    if (b < lo || b > hi) return {kReplacement, k, false};
    cp = (cp << 6) | (b & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return {cp, need + 1, true};
}
// Character boundaries told by the bytes alone, for the loops that cut text at one: every byte
// but a continuation byte (10xxxxxx) starts a character or an invalid subpart. Inline: they run
// on the text being cut.
inline bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
// The nearest offset at or before `i` (< s.size()) holding no continuation byte, or `floor`
// (<= i) when there is none above it.
inline size_t boundary_at_or_before(std::string_view s, size_t i, size_t floor = 0) {
  while (i > floor && is_continuation_byte(s[i])) --i;
  return i;
}
// The nearest offset at or after `i` (<= s.size()) holding no continuation byte, or s.size().
inline size_t boundary_at_or_after(std::string_view s, size_t i) {
  while (i < s.size() && is_continuation_byte(s[i])) ++i;
  return i;
}

// Decodes the character that ends at byte `end` (> 0), stepping back over at most 3 bytes;
// gives the same characters as a forward walk over valid text.
Decoded decode_before(std::string_view s, size_t end);

// The length of `s` without a character cut short at its end: when the text ends inside a
// well-formed sequence (its first bytes, the rest missing), the offset where that sequence
// starts; else s.size(). For text cut at a byte bound, whose last character may be incomplete.
size_t without_cut_character(std::string_view s);

bool is_valid(std::string_view s);
// `bytes` with every maximal invalid subpart replaced by U+FFFD; valid text is copied unchanged.
std::string lossy(std::string_view bytes);
// Number of characters (scalar values; invalid subparts count one each).
size_t count_chars(std::string_view s);
// Byte offset just after the first `n` characters (s.size() when the text is shorter).
size_t offset_after_chars(std::string_view s, size_t n);
// The first `n` characters of `s`.
std::string_view first_chars(std::string_view s, size_t n);
// Appends the UTF-8 encoding of a scalar value (surrogates and values beyond U+10FFFF as U+FFFD).
void append(std::string& out, char32_t cp);
// Appends the encoding form of any code point up to U+10FFFF, surrogates included (three bytes,
// as their encoding would be): for engines that read such bytes as their own ranges.
void append_code_point(std::string& out, char32_t cp);

}  // namespace vesk::utf8
