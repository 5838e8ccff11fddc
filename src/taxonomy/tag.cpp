/*
 * Reduces a tag to a search token in one pass over its bytes, and appends tags to a list after a
 * linear search. The list function compares texts as given, so "A" and "a" both stay unless they
 * are normalized first.
 */
#include "taxonomy/tag.h"

#include <algorithm>

#include "base/unicode.h"

namespace vesk {

std::string normalize_tag(std::string_view tag) {
  std::string out;
  for (unsigned char c : unicode::trim(tag)) {
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ' || c == '\t' || c == '-' || c == '/' || c == ':') {
      // Looking at the output rather than the input collapses mixed runs: "A / B" gives "a-b".
      if (!out.empty() && out.back() != '-') out += '-';
    }
    // Every other byte, each byte of a non-ASCII character included, is dropped.
  }
  while (!out.empty() && (out.back() == '-' || out.back() == '.')) out.pop_back();
  return out;
}

void push_unique_tag(std::vector<std::string>& tags, std::string_view tag) {
  if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.emplace_back(tag);
}

}  // namespace vesk
