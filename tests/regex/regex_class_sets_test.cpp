// Bracketed classes that hold complements (\D \S \W \P{..} [:^..:]) are computed as sets and
// handed to RE2 as flat ranges: each must match exactly the characters of its plain meaning,
// the union of its items (each item as it matches alone), complemented for [^...], with RE2's
// case variants under (?i); in linear time, and with nothing from RE2 on standard error.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/uniset.h>

#include "base/utf8.h"
#include "regex/char_sets.h"
#include "regex/regex.h"
#include "regex/rewrite.h"

namespace vesk {
namespace regex_class_sets_test {

// What a process writes on standard error between construction and text(), read back from a
// temporary file that takes the descriptor's place.
class CapturedStderr {
 public:
  CapturedStderr() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  ~CapturedStderr() { restore(); }
  std::string text() {
    restore();
    std::string out;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_ = -1;
};

// One item of a class and how it matches alone: a shorthand or property outside brackets (our
// engine's reading, one complement at most, which RE2 takes itself), or a class of one item as
// plain RE2 reads it (POSIX classes and ranges, whose meaning is RE2's).
struct ItemModel {
  std::string item;
  bool plain_re2 = false;
};

struct ClassCase {
  std::string cls;  // the bracketed class
  bool negate;
  std::vector<ItemModel> items;
  bool fold = false;
};

std::vector<ClassCase> cases() {
  const ItemModel W{R"(\W)"}, w{R"(\w)"}, D{R"(\D)"}, d{R"(\d)"}, S{R"(\S)"}, s{R"(\s)"};
  const ItemModel PL{R"(\P{L})"}, PGreek{R"(\P{Greek})"}, pLu{R"(\p{Lu})"}, PLu{R"(\P{Lu})"};
  const ItemModel notalpha{"[[:^alpha:]]", true}, punct{"[[:punct:]]", true};
  const ItemModel k{"[k]", true}, latin1{R"([\x{C0}-\x{FF}])", true}, all{R"(\p{Any})"};
  return {
      {R"([^\W\W\W\W\W])", true, {W, W, W, W, W}},  // the reported rule: \w
      {R"([^\W\W\W\W\W\W\W\W\W\W\W\W])", true, {W, W, W, W, W, W, W, W, W, W, W, W}},
      {R"([^\D\S])", true, {D, S}},                  // digits that are white space: none
      {R"([^\P{L}\W])", true, {PL, W}},
      {R"([^\W\d])", true, {W, d}},
      {R"([^\S\W\D])", true, {S, W, D}},
      {R"([\W\S])", false, {W, S}},
      {R"([\D\w])", false, {D, w}},
      {R"([^\P{Greek}\D])", true, {PGreek, D}},
      {R"([^[:^alpha:]\W])", true, {notalpha, W}},
      {R"([[:^alpha:]\s])", false, {notalpha, s}},
      {R"([^\W[:punct:]\x{C0}-\x{FF}])", true, {W, punct, latin1}},
      {R"([\P{Any}])", false, {{R"([^\x{0}-\x{10FFFF}])", true}}},
      {R"([^\P{Any}])", true, {{R"([^\x{0}-\x{10FFFF}])", true}}},
      {R"([^\p{Any}\W])", true, {all, W}},
      {R"([^\W\W\W\WK])", true, {W, W, W, W, {"[K]", true}}},
      // Under (?i) each item takes RE2's case variants before it is complemented.
      {R"([^\W\W\W\W\Wk])", true, {W, W, W, W, W, k}, true},
      {R"([^\P{Lu}\d])", true, {PLu, d}, true},    // upper-case letters and their variants
      {R"([^\PLu\W])", true, {{R"(\PL)"}, {"[u]", true}, W}, true},  // \PL, then u
      {R"([k\P{Lu}])", false, {k, PLu}, true},
      {R"([^\W\p{Lu}])", true, {W, pLu}, true},
  };
}

// Characters to try: all of ASCII, the letters with case variants beyond it, and a sample of
// every script up to plane 3 and of plane 14 (each text also picks its own form of the pattern).
std::vector<char32_t> samples() {
  std::vector<char32_t> out;
  for (char32_t c = 0; c < 0x80; ++c) out.push_back(c);
  for (char32_t c : {0xE9, 0xDF, 0x17F, 0x212A, 0x1E9E, 0x3A3, 0x3C2, 0x1C5, 0x130, 0x131, 0x345,
                     0x6F3, 0xA0, 0x2028, 0x3000, 0x200C, 0x200D, 0x203F, 0x65E5, 0x672C,
                     0x1F600, 0xFFFD, 0x10400, 0x10428, 0x1D7CE, 0xE0041, 0x10FFFD}) {
    out.push_back(c);
  }
  for (char32_t c = 0x80; c < 0x40000; c += 89) {
    if (c < 0xD800 || c > 0xDFFF) out.push_back(c);
  }
  return out;
}

TEST(RegexClassSets, ClassesMatchTheirPlainMeaning) {
  const std::vector<char32_t> chars = samples();
  for (const ClassCase& c : cases()) {
    const std::string flags = c.fold ? "(?i)" : "";
    // Alone, and in a pattern with \b and \B (searched on the boundary-marked text).
    const Regex alone(flags + "^" + c.cls + "$", int64_t{1} << 20);
    const Regex marked(flags + R"(^(?:\b|\B))" + c.cls + R"((?:\b|\B)$)", int64_t{1} << 20);
    const Regex repeated(flags + "^(?:" + c.cls + ")+$");
    ASSERT_TRUE(alone.ok()) << c.cls << ": " << alone.error();
    ASSERT_TRUE(marked.ok()) << c.cls << ": " << marked.error();
    // The model's items, compiled once for all the characters.
    std::vector<std::pair<std::unique_ptr<RE2>, std::unique_ptr<Regex>>> items;
    for (const ItemModel& item : c.items) {
      const std::string whole = flags + "^" + item.item + "$";
      if (item.plain_re2) {
        items.emplace_back(std::make_unique<RE2>(whole, regex::detail::regex_options()), nullptr);
      } else {
        items.emplace_back(nullptr, std::make_unique<Regex>(whole));
      }
    }
    for (char32_t cp : chars) {
      std::string ch;
      utf8::append(ch, cp);
      bool any = false;
      for (const auto& [re2, ours] : items) any = any || (re2 ? RE2::FullMatch(ch, *re2) : ours->is_match(ch));
      const bool expected = any != c.negate;
      ASSERT_EQ(alone.is_match(ch), expected) << c.cls << " on U+" << std::hex << uint32_t(cp);
      ASSERT_EQ(marked.is_match(ch), expected) << c.cls << " marked, on U+" << std::hex << uint32_t(cp);
      // The full form (a text past the size for cut-down forms) agrees.
      if (cp % 7 == 0) {
        std::string many;
        while (many.size() <= 4096) many += ch;
        ASSERT_EQ(repeated.is_match(many), expected)
            << c.cls << " full, on U+" << std::hex << uint32_t(cp);
      }
    }
  }
}

// The reported rule, as a user rule compiles it: the word characters é and 日本 are found, at
// once, and RE2 writes nothing on standard error (it logged megabytes from its simplifier when
// the class was written as alternatives).
TEST(RegexClassSets, RepeatedComplementsStayFlatAndSilent) {
  CapturedStderr err;
  for (int repeats : {5, 6, 12, 40}) {
    std::string cls = "[^";
    for (int k = 0; k < repeats; ++k) cls += R"(\W)";
    cls += "]";
    for (const std::string& p : {cls, "(?i)" + cls, R"(\b)" + cls + R"(+\b)", cls + "+"}) {
      const Regex re(p, int64_t{1} << 20);
      ASSERT_TRUE(re.ok()) << p << ": " << re.error();
      EXPECT_TRUE(re.is_match("\xC3\xA9")) << p;            // é
      EXPECT_TRUE(re.is_match("\xE6\x97\xA5\xE6\x9C\xAC")) << p;  // 日本
      EXPECT_FALSE(re.is_match("-")) << p;
      std::string long_text(5000, '-');
      long_text += "\xCE\xB1";  // α, past the cut-down forms' size
      EXPECT_EQ(re.find(long_text), (Span{5000, 5002})) << p;
    }
  }
  // Other shapes of nested complements.
  for (const char* p : {R"([^\D\S\W\P{L}\P{Greek}[:^alpha:]])", R"((?i)[^\P{L}\W\P{Lu}\D])",
                        R"((?i:[^\W\W\W\W\W\W]x)\b[^\S\S\S\S\S])"}) {
    const Regex re(p, int64_t{1} << 20);
    ASSERT_TRUE(re.ok()) << p << ": " << re.error();
    (void)re.is_match("\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC x");
  }
  EXPECT_EQ(err.text(), "");
}

// A flat form too large for a user rule's program is refused with RE2's own message.
TEST(RegexClassSets, LargeFlatFormsAreRefusedAsTooLarge) {
  CapturedStderr err;
  const Regex re(R"([^\W\d\p{Lu}]{1000})", int64_t{1} << 20);
  EXPECT_FALSE(re.ok());
  EXPECT_NE(re.error().find("pattern too large"), std::string::npos) << re.error();
  EXPECT_EQ(err.text(), "");
}

// A refused item is reported: an unknown property or POSIX class, a reversed range, a code
// point past U+10FFFF.
TEST(RegexClassSets, RefusedItemsAreReported) {
  for (const char* p : {R"([^\W\p{Nope}])", R"([\D[:nope:]])", R"([^\Wz-a])", R"([\S\x{110000}])",
                        R"(\b[^\W\p{Nope}])"}) {
    EXPECT_FALSE(Regex(p).ok()) << p;
  }
}

// The members of a class are exactly the characters RE2's class matches, in every plane.
TEST(RegexClassSets, MembersAreRe2s) {
  std::string all;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c < 0xD800 || c > 0xDFFF) utf8::append(all, static_cast<char32_t>(c));
  }
  for (const char* items : {R"(\p{C})", R"(\p{Han})", R"(\p{L}\p{Nl}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D})",
                            "[:punct:]"}) {
    const icu::UnicodeSet* members = regex::detail::class_members(items);
    ASSERT_NE(members, nullptr) << items;
    const RE2 runs(std::string("[") + items + "]+", regex::detail::regex_options());
    icu::UnicodeSet found;
    re2::StringPiece m;
    for (size_t pos = 0; runs.Match(all, pos, all.size(), RE2::UNANCHORED, &m, 1);) {
      size_t i = static_cast<size_t>(m.data() - all.data());
      pos = i + m.size();
      const UChar32 first = static_cast<UChar32>(utf8::decode(all, i).cp);
      const UChar32 last = static_cast<UChar32>(utf8::decode_before(all, pos).cp);
      found.add(first, last < 0xE000 || first > 0xD7FF ? last : 0xD7FF);
      if (first <= 0xD7FF && last >= 0xE000) found.add(0xE000, last);
    }
    icu::UnicodeSet expected(*members);
    expected.remove(0xD800, 0xDFFF);
    EXPECT_EQ(found, expected) << items;
  }
  EXPECT_EQ(regex::detail::class_members(R"(\p{Nope})"), nullptr);
}

// Case variants are RE2's own: each group of characters with the same simple case folding is
// exactly what RE2's (?i) matches for any one of them, and RE2 adds no variant to a character
// outside the groups.
TEST(RegexClassSets, CaseVariantsAreRe2s) {
  icu::UnicodeSet cased;  // the characters in groups of two or more
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    if (folded != c) cased.add(c).add(folded);
  }
  ASSERT_GT(cased.size(), 2000);
  // The text of every cased character, each once.
  std::string text;
  std::vector<UChar32> at;
  for (int32_t r = 0; r < cased.getRangeCount(); ++r) {
    for (UChar32 c = cased.getRangeStart(r); c <= cased.getRangeEnd(r); ++c) {
      at.push_back(c);
      utf8::append(text, static_cast<char32_t>(c));
    }
  }
  auto members = [&](const RE2& re, const std::string& t) {
    icu::UnicodeSet out;
    re2::StringPiece m;
    for (size_t pos = 0; pos < t.size() && re.Match(t, pos, t.size(), RE2::UNANCHORED, &m, 1);) {
      size_t i = static_cast<size_t>(m.data() - t.data());
      pos = i + m.size();
      while (i < pos) {
        const utf8::Decoded d = utf8::decode(t, i);
        out.add(static_cast<UChar32>(d.cp));
        i += d.len;
      }
    }
    return out;
  };
  icu::UnicodeSet checked;  // one member of each group stands for all of it
  for (UChar32 c : at) {
    if (checked.contains(c)) continue;
    icu::UnicodeSet mine(c, c);
    regex::detail::add_case_variants(mine);
    char pattern[32];
    std::snprintf(pattern, sizeof pattern, "(?i)\\x{%X}", static_cast<unsigned>(c));
    const RE2 re(pattern, regex::detail::regex_options());
    ASSERT_EQ(members(re, text), mine) << pattern;
    checked.addAll(mine);
  }
  // No character outside the groups has a variant in RE2, inside or outside them: the class of
  // all others under (?i) matches exactly them, and each half of them split by any bit of the
  // code point matches exactly that half.
  icu::UnicodeSet others(cased);
  others.complement();
  others.remove(0xD800, 0xDFFF);
  std::string all;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c < 0xD800 || c > 0xDFFF) utf8::append(all, static_cast<char32_t>(c));
  }
  const RE2 rest("(?i)(?:" + regex::detail::flat_class(others) + ")+", regex::detail::regex_options());
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(members(rest, all), others);
  std::string low;  // planes 0 and 1, where the groups lie
  for (UChar32 c = 0; c < 0x20000; ++c) {
    if (c < 0xD800 || c > 0xDFFF) utf8::append(low, static_cast<char32_t>(c));
  }
  for (int bit = 0; bit < 17; ++bit) {
    icu::UnicodeSet half;
    for (int32_t r = 0; r < others.getRangeCount(); ++r) {
      for (UChar32 c = others.getRangeStart(r); c <= others.getRangeEnd(r) && c < 0x20000; ++c) {
        if ((c >> bit) & 1) half.add(c);
      }
    }
    if (half.isEmpty()) continue;
    const RE2 re("(?i)(?:" + regex::detail::flat_class(half) + ")+", regex::detail::regex_options());
    ASSERT_TRUE(re.ok()) << bit << ": " << re.error();
    EXPECT_EQ(members(re, low), half) << "bit " << bit;
  }
}

}  // namespace regex_class_sets_test
}  // namespace vesk
