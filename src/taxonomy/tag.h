// Tag texts as records carry them: normalisation into one search token, and lists that keep the
// first occurrence of each tag. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// One lowercase full-text-search token: ASCII letters (lowered), digits, "." and "_" kept;
// space, tab, "-", "/" and ":" become one "-" (never leading or doubled); everything else
// dropped; trailing "-" and "." removed. May be empty.
std::string normalize_tag(std::string_view tag);

// Appends `tag` unless an equal text (exact comparison) is already in `tags`.
void push_unique_tag(std::vector<std::string>& tags, std::string_view tag);

}  // namespace vesk
