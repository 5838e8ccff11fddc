// Regular-expression checks for the tests, on RE2 rather than <regex> (whose templates cost every
// including file seconds of compile time). RE2's syntax is Perl's; its \d \w \s are ASCII, as
// std::regex's are.
#pragma once

#include <re2/re2.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::test_support {

// One match: its groups (index 0 is the whole match; a group that took no part is empty) and
// the text before and after it.
struct Found {
  std::vector<std::string> groups;
  std::string prefix;
  std::string suffix;
};

// The leftmost match of `re` in `text`, or nothing.
inline std::optional<Found> search(const RE2& re, std::string_view text) {
  std::vector<re2::StringPiece> spans(static_cast<size_t>(re.NumberOfCapturingGroups()) + 1);
  if (!re.ok() || !re.Match(text, 0, text.size(), RE2::UNANCHORED, spans.data(),
                            static_cast<int>(spans.size()))) {
    return std::nullopt;
  }
  Found f;
  for (const auto& s : spans) f.groups.emplace_back(s.data(), s.size());
  const size_t start = static_cast<size_t>(spans[0].data() - text.data());
  f.prefix = std::string(text.substr(0, start));
  f.suffix = std::string(text.substr(start + spans[0].size()));
  return f;
}

// The groups of `pattern` matched against the whole of `text`, or nothing when it does not
// match (or does not compile).
inline std::optional<std::vector<std::string>> whole_match(const std::string& pattern,
                                                           std::string_view text) {
  auto found = search(RE2("^(?:" + pattern + ")$"), text);
  if (!found) return std::nullopt;
  return std::move(found->groups);
}

}  // namespace vesk::test_support
