// The regex layer on a pattern and a text from outside: the input is the pattern, a zero byte,
// then the text. The pattern is compiled through the rewriter the way user rules are, then
// searched with every entry point. Where plain RE2 sees the same thing (the pattern has no \b or
// \B, which are Unicode here, and the text is ASCII without a vertical tab, which \s holds here
// and RE2's does not), every span must equal RE2's own. Screened in a set with other patterns,
// as user rules are, the pattern must get the answer of its own search.
//
// The pattern's bytes also spell a bracketed class of complements and plain items (the first
// byte: negated, under (?i), after a boundary test; each further byte one item), which the
// rewriter computes as a set. On well-formed text, its matches must be exactly the characters
// of its plain meaning: the union of its items, each matched alone (by this engine outside
// brackets, where it takes one complement at most, or by plain RE2 where the meaning is RE2's),
// complemented when negated.
#include <re2/re2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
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

// An item of a generated class: as written inside brackets, and alone.
struct ClassItem {
  const char* in_class;
  const char* alone;
  bool plain_re2;  // alone, it means what plain RE2 reads
};

constexpr ClassItem kClassItems[] = {
    {R"(\w)", R"(\w)", false},
    {R"(\W)", R"(\W)", false},
    {R"(\d)", R"(\d)", false},
    {R"(\D)", R"(\D)", false},
    {R"(\s)", R"(\s)", false},
    {R"(\S)", R"(\S)", false},
    {R"(\pL)", R"(\pL)", false},
    {R"(\PL)", R"(\PL)", false},
    {R"(\p{Lu})", R"(\p{Lu})", false},
    {R"(\P{Lu})", R"(\P{Lu})", false},
    {R"(\p{Greek})", R"(\p{Greek})", false},
    {R"(\P{Greek})", R"(\P{Greek})", false},
    {R"(\P{Han})", R"(\P{Han})", false},
    {R"(\PN)", R"(\PN)", false},
    {R"(\P{Any})", R"([^\x{0}-\x{10FFFF}])", true},
    {"[:alpha:]", "[[:alpha:]]", true},
    {"[:^alpha:]", "[[:^alpha:]]", true},
    {"[:^space:]", "[[:^space:]]", true},
    {"[:punct:]", "[[:punct:]]", true},
    {"a-z", "[a-z]", true},
    {"k", "[k]", true},
    {"S", "[S]", true},
    {"_", "[_]", true},
    {R"(\x{212A})", R"([\x{212A}])", true},
    {R"(\x{C0}-\x{17F})", R"([\x{C0}-\x{17F}])", true},
    {R"(\x{3000})", R"([\x{3000}])", true},
    {R"(\x{4E00}-\x{9FFF})", R"([\x{4E00}-\x{9FFF}])", true},
    {R"(\x{FDD0}-\x{FDEF})", R"([\x{FDD0}-\x{FDEF}])", true},
};
constexpr size_t kMaxClassItems = 12;
constexpr size_t kMaxClassText = 512;

// How an item matches alone (`fold`: under (?i)), compiled once for all inputs.
struct ItemModel {
  std::unique_ptr<RE2> plain;
  std::unique_ptr<vesk::Regex> ours;

  bool matches(std::string_view ch) const {
    return plain ? RE2::FullMatch(ch, *plain) : ours->is_match(ch);
  }
};

const ItemModel& item_model(size_t index, bool fold) {
  static std::array<ItemModel, 2 * std::size(kClassItems)> models;
  ItemModel& model = models[index * 2 + (fold ? 1 : 0)];
  if (!model.plain && !model.ours) {
    const ClassItem& item = kClassItems[index];
    const std::string alone = std::string(fold ? "(?i)" : "") + "^" + item.alone + "$";
    if (item.plain_re2) {
      model.plain = std::make_unique<RE2>(alone, vesk::regex::detail::regex_options());
      if (!model.plain->ok()) std::abort();
    } else {
      model.ours = std::make_unique<vesk::Regex>(alone);
      if (!model.ours->ok()) std::abort();
    }
  }
  return model;
}

void check_generated_class(std::string_view spec, std::string_view text) {
  if (spec.size() < 2 || text.size() > kMaxClassText || !vesk::utf8::is_valid(text)) return;
  const auto shape = static_cast<unsigned char>(spec[0]);
  const bool negate = shape & 1, fold = shape & 2, boundary = shape & 4;
  std::string cls = negate ? "[^" : "[";
  std::vector<const ItemModel*> items;
  for (size_t k = 1; k < spec.size() && k <= kMaxClassItems; ++k) {
    const size_t index = static_cast<unsigned char>(spec[k]) % std::size(kClassItems);
    cls += kClassItems[index].in_class;
    items.push_back(&item_model(index, fold));
  }
  cls += "]";
  const vesk::Regex re(std::string(fold ? "(?i)" : "") + (boundary ? R"((?:\b|\B))" : "") + cls,
                       kMaxProgramMemory);
  if (!re.ok()) return;  // a program too large for a user rule
  std::vector<vesk::Span> expected;
  for (size_t i = 0; i < text.size();) {
    const vesk::utf8::Decoded d = vesk::utf8::decode(text, i);
    const std::string_view ch = text.substr(i, d.len);
    bool any = false;
    for (const ItemModel* item : items) any = any || item->matches(ch);
    if (any != negate) expected.push_back({i, i + d.len});
    i += d.len;
  }
  std::vector<vesk::Span> found;
  re.for_each(text, [&](vesk::Span m) { found.push_back(m); });
  if (found != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t cut = in.find('\0');
  if (cut == std::string_view::npos) return 0;
  std::string_view pattern = in.substr(0, cut);
  std::string_view text = in.substr(cut + 1);
  check_generated_class(pattern, text);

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
  // Screened together with others, as user rules are, the pattern gets its own search's answer.
  const std::vector<std::string> screened = {std::string(pattern), R"(\bthe\b)", "a"};
  const vesk::RegexSet set(screened, kMaxProgramMemory * 16);
  const vesk::RegexSet::Screen screen = set.screen(text);
  if (!screen.exact || screen[0] != found) std::abort();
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
