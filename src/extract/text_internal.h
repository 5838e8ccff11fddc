// Helpers shared by the extractors (not part of their interface).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::extract_internal {

// Unicode White_Space; alphabetic or numeric (Nd, Nl, No). A negative code point (an invalid
// sequence) is neither.
bool is_white_space(int32_t c);
bool is_alphanumeric(int32_t c);

// Byte length of `s` without trailing white space; byte offset of its first non-white character.
size_t trimmed_end(std::string_view s);
size_t trimmed_start(std::string_view s);

// Appends `text` without markup tags to `out`. With `office_runs`, the Office paragraph ends
// (</w:p>, </a:p>) become line feeds and the text run ends (</w:t>, </a:t>, </t>) spaces first.
void strip_tags_into(std::string_view text, std::string& out, bool office_runs);

// `s` with each ill-formed UTF-8 sequence replaced by U+FFFD, one per maximal invalid subpart.
std::string to_valid_utf8(std::string_view s);

// Decodes the six entities, in order, in s[from..].
void decode_entities(std::string& s, size_t from);

}  // namespace vesk::extract_internal
