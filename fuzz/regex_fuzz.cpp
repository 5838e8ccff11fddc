// The regex layer on a pattern and a text from outside: the input is the pattern, a zero byte,
// then the text. The pattern is compiled through the rewriter the way user rules are, then
// searched with every entry point. Where plain RE2 sees the same thing (the pattern has no \b or
// \B, which are Unicode here, and the text is ASCII without a vertical tab, which \s holds here
// and RE2's does not), every span must equal RE2's own.
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "regex/regex.h"
#include "regex/rewrite.h"

namespace {

// As user rules bound the program of a pattern from outside.
constexpr int64_t kMaxProgramMemory = int64_t{1} << 20;
// Searches from each start position up to here (each is one search).
constexpr size_t kMaxStarts = 48;

bool plain_re2_agrees_here(std::string_view pattern, std::string_view text) {
  if (vesk::regex::detail::boundary_use(pattern) != 0) return false;
  for (unsigned char c : text) {
    if (c >= 0x80 || c == '\v') return false;
  }
  return true;
}

std::optional<vesk::Span> plain_find(const RE2& re, std::string_view text, size_t start) {
  re2::StringPiece m;
  if (!re.Match(text, start, text.size(), RE2::UNANCHORED, &m, 1)) return std::nullopt;
  size_t at = static_cast<size_t>(m.data() - text.data());
  return vesk::Span{at, at + m.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t cut = in.find('\0');
  if (cut == std::string_view::npos) return 0;
  std::string_view pattern = in.substr(0, cut);
  std::string_view text = in.substr(cut + 1);

  vesk::Regex re(pattern, kMaxProgramMemory);
  if (!re.ok()) return 0;
  std::vector<std::optional<vesk::Span>> groups;
  bool found = re.find_groups(text, 0, groups);
  if (found != re.is_match(text)) std::abort();
  if (found && (groups.empty() || !groups[0] || *groups[0] != *re.find(text))) std::abort();
  size_t n = re.for_each(text, [&](vesk::Span m) {
    if (m.start > m.end || m.end > text.size()) std::abort();
  });
  if ((n > 0) != found) std::abort();
  // Answers and errors alike are dropped: the target looks for crashes, hangs and
  // sanitizer reports.
  (void)re.replace_all(text, "<$0>");

  if (!plain_re2_agrees_here(pattern, text)) return 0;
  RE2 plain(re2::StringPiece(pattern.data(), pattern.size()), vesk::regex::detail::regex_options());
  if (!plain.ok()) return 0;
  for (size_t start = 0; start <= text.size() && start <= kMaxStarts; ++start) {
    if (re.find(text, start) != plain_find(plain, text, start)) std::abort();
    std::optional<vesk::Span> at = re.match_at(text, start);
    re2::StringPiece m;
    bool plain_at = plain.Match(text, start, text.size(), RE2::ANCHOR_START, &m, 1);
    if (at.has_value() != plain_at) std::abort();
    if (at && at->end - at->start != m.size()) std::abort();
  }
  if (found) {
    const int k = plain.NumberOfCapturingGroups() + 1;
    if (k != int(groups.size())) std::abort();
    std::vector<re2::StringPiece> subs(k);
    if (!plain.Match(text, 0, text.size(), RE2::UNANCHORED, subs.data(), k)) std::abort();
    for (int i = 0; i < k; ++i) {
      if (groups[i].has_value() != (subs[i].data() != nullptr)) std::abort();
      if (groups[i] && (groups[i]->start != size_t(subs[i].data() - text.data()) ||
                        groups[i]->end - groups[i]->start != subs[i].size())) {
        std::abort();
      }
    }
  }
  return 0;
}
