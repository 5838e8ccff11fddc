// Helpers shared by the extractors (not part of their interface).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::file::detail {

// Unicode Alphabetic, or a numeric category (Nd, Nl, No).
bool is_alphanumeric(char32_t c);

// Appends `text` without markup tags to `out`. With `office_runs`, the Office paragraph ends
// (</w:p>, </a:p>) become line feeds and the text run ends (</w:t>, </a:t>, </t>) spaces first.
void strip_tags_into(std::string_view text, std::string& out, bool office_runs);

// Decodes the six entities, in order, in s[from..].
void decode_entities(std::string& s, size_t from);

}  // namespace vesk::file::detail
