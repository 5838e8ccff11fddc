#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace vesk::utf8 {

Decoded decode_before(std::string_view s, size_t end) {
  // Walk back to the start of the character: at most three continuation bytes.
  size_t start = end - 1;
  size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  Decoded d = decode(s, start);
  if (start + d.len == end) return d;
  // The bytes before `end` are not one well-formed character: the last byte ends an invalid
  // subpart.
  return Decoded{kReplacement, 1, false};
}

size_t without_cut_character(std::string_view s) {
  const size_t n = s.size();
  size_t start = n;  // where the last character starts, when that is among the last 3 bytes
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    if ((static_cast<unsigned char>(s[n - back]) & 0xC0) != 0x80) {
      start = n - back;
      break;
    }
  }
  if (start == n) return n;
  // decode stops at the end of the text only inside a sequence that is well formed so far; an
  // invalid first byte is one byte long but no sequence.
  const Decoded d = decode(s, start);
  const auto lead = static_cast<unsigned char>(s[start]);
  const bool cut = !d.valid && start + d.len == n && lead >= 0xC2 && lead <= 0xF4;
  return cut ? start : n;
}

bool is_valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Plain ASCII eight bytes at a time: most of a large file (a tokenizer's vocabulary).
    uint64_t word;
    if (s.size() - i >= sizeof word) {
      std::memcpy(&word, s.data() + i, sizeof word);
      if ((word & 0x8080808080808080u) == 0) {
        i += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = decode(s, i);
    if (!d.valid) return false;
    i += d.len;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  if (is_valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size();) {
    Decoded d = decode(bytes, i);
    if (d.valid) {
      out.append(bytes.substr(i, d.len));
    } else {
      append(out, kReplacement);
    }
    i += d.len;
  }
  return out;
}

size_t count_chars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : decode(s, i).len;
  }
  return n;
}

size_t offset_after_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) {
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : decode(s, i).len;
  }
  return i;
}

std::string_view first_chars(std::string_view s, size_t n) {
  return s.substr(0, offset_after_chars(s, n));
}

void append(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  append_code_point(out, cp);
}

void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace vesk::utf8
