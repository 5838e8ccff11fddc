// Unicode properties and case mapping (ICU underneath).
#pragma once

#include <string>
#include <string_view>

namespace vesk::unicode {

// The White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000 (25 code points).
bool is_white_space(char32_t cp);

// Trimming of White_Space characters (invalid UTF-8 is never white space).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Whether the text is empty or white space only.
bool is_blank(std::string_view s);

// Full lowercase mapping with the root locale (final sigma; U+0130 becomes i + U+0307).
// Invalid UTF-8 is read lossily first.
std::string to_lower(std::string_view s);
// Lowercases ASCII letters only; every other byte is kept.
std::string ascii_lower(std::string_view s);

}  // namespace vesk::unicode
