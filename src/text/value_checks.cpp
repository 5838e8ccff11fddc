#include "text/value_checks.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>

#include "base/unicode.h"
#include "base/utf8.h"
#include "text/patterns.h"

namespace vesk {
namespace {

// Copies `text` without the valid characters for which `drop` holds, stopping once the copy is
// longer than `limit` bytes.
template <class Drop>
std::string strip_chars(std::string_view text, Drop drop, size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit == SIZE_MAX ? text.size() : limit + 4));
  for (size_t i = 0; i < text.size() && out.size() <= limit;) {
    utf8::Decoded d = utf8::decode(text, i);
    if (!(d.valid && drop(d.cp))) out.append(text.substr(i, d.len));
    i += d.len;
  }
  return out;
}

bool is_space(char32_t c) { return unicode::is_white_space(c); }
bool is_isbn_separator(char32_t c) { return c == '-' || unicode::is_white_space(c); }

// The longest compact IBAN in bytes: 34 characters, the two check digits possibly 4-byte digits.
constexpr size_t kMaxIbanBytes = 2 + 2 * 4 + 30;
// The longest ISBN text after separators are removed: "ISBN" and 13 digits.
constexpr size_t kMaxIsbnBytes = 4 + 13;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string strip_whitespace(std::string_view text, size_t limit) {
  return strip_chars(text, is_space, limit);
}

std::string strip_isbn_separators(std::string_view text, size_t limit) {
  return strip_chars(text, is_isbn_separator, limit);
}

std::string digits_only(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_ascii_digit(c)) out += c;
  }
  return out;
}

bool is_valid_iban(std::string_view text) {
  std::string compact = strip_whitespace(text, kMaxIbanBytes);
  if (compact.size() > kMaxIbanBytes || !kIbanWholeRe->is_match(compact)) return false;
  // The shape guarantees ASCII letters and decimal digits (the two check digits may be any
  // Unicode decimal digit); read characters, moving the first four to the end.
  std::string_view s = compact;
  size_t head = utf8::offset_after_chars(s, 4);
  uint32_t r = 0;
  auto feed = [&r](std::string_view part) {
    for (size_t i = 0; i < part.size();) {
      utf8::Decoded d = utf8::decode(part, i);
      i += d.len;
      if (d.cp >= 'A' && d.cp <= 'Z') {
        r = (r * 100 + (d.cp - 'A' + 10)) % 97;
      } else {
        int v = u_charDigitValue(static_cast<UChar32>(d.cp));
        if (v < 0 || v > 9) return false;
        r = (r * 10 + static_cast<uint32_t>(v)) % 97;
      }
    }
    return true;
  };
  if (!feed(s.substr(head)) || !feed(s.substr(0, head))) return false;
  return r == 1;
}

bool is_valid_isbn(std::string_view text) {
  std::string compact = strip_isbn_separators(text, kMaxIsbnBytes);
  if (compact.size() < 4 || compact.size() > kMaxIsbnBytes) return false;
  std::string_view s = compact;
  if (s.starts_with("ISBN") || s.starts_with("isbn") || s.starts_with("Isbn")) s.remove_prefix(4);
  if (s.size() == 10) {
    uint32_t sum = 0;
    for (size_t i = 0; i < 10; ++i) {
      uint32_t v;
      if (is_ascii_digit(s[i])) {
        v = static_cast<uint32_t>(s[i] - '0');
      } else if (i == 9 && (s[i] == 'X' || s[i] == 'x')) {
        v = 10;
      } else {
        return false;
      }
      sum += static_cast<uint32_t>(10 - i) * v;
    }
    return sum % 11 == 0;
  }
  if (s.size() == 13) {
    for (char c : s) {
      if (!is_ascii_digit(c)) return false;
    }
    if (!s.starts_with("978") && !s.starts_with("979")) return false;
    uint32_t sum = 0;
    for (size_t i = 0; i < 13; ++i) {
      sum += static_cast<uint32_t>(s[i] - '0') * (i % 2 == 0 ? 1u : 3u);
    }
    return sum % 10 == 0;
  }
  return false;
}

bool luhn_check(std::span<const uint8_t> digits) {
  uint32_t sum = 0;
  bool twice = false;
  for (size_t k = digits.size(); k-- > 0;) {
    uint32_t d = digits[k];
    if (twice) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

}  // namespace vesk
