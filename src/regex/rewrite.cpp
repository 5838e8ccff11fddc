#include "regex/rewrite.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include <unicode/uniset.h>

#include "base/utf8.h"
#include "regex/char_sets.h"

namespace vesk::regex::detail {
namespace {

// ---------------------------------------------------------------------------------------------
// Character sets written as RE2 class items.

// One member of a class, as RE2 class items.
struct Item {
  std::string pos;
};

std::string hex_cp(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
  return buf;
}

Item range_item(char32_t lo, char32_t hi) {
  return {lo == hi ? hex_cp(lo) : hex_cp(lo) + "-" + hex_cp(hi)};
}

Item property_item(std::string_view name) {
  return {"\\p{" + std::string(name) + "}"};
}

// The Unicode White_Space property, as RE2 class items.
constexpr std::string_view kSpaceItems =
    R"(\x{9}-\x{D}\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";
// Word characters: letters, letter numbers, marks, decimal digits, connector punctuation and the
// zero-width non-joiner and joiner.
constexpr std::string_view kWordItems = R"(\p{L}\p{Nl}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D})";

// The same ranges as code points.
constexpr std::pair<char32_t, char32_t> kSpaceRanges[] = {
    {0x9, 0xD},       {0x20, 0x20},     {0x85, 0x85},     {0xA0, 0xA0},     {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

std::vector<Item> space_set() {
  std::vector<Item> items;
  for (auto [lo, hi] : kSpaceRanges) items.push_back(range_item(lo, hi));
  return items;
}

bool is_space(char32_t c) {
  for (auto [lo, hi] : kSpaceRanges) {
    if (c >= lo && c <= hi) return true;
  }
  return false;
}

std::vector<Item> word_set() {
  return {property_item("L"),  property_item("Nl"), property_item("M"),
          property_item("Nd"), property_item("Pc"), range_item(0x200C, 0x200D)};
}

std::vector<Item> digit_set() { return {property_item("Nd")}; }

// The same three sets restricted to ASCII, for forms of a pattern that only ever see ASCII text
// (where they match exactly the same characters as the full sets).
constexpr std::string_view kAsciiSpaceItems = R"(\x{9}-\x{D}\x{20})";
constexpr std::string_view kAsciiWordItems = R"(0-9A-Z_a-z)";

std::vector<Item> ascii_space_set() { return {range_item(0x9, 0xD), range_item(0x20, 0x20)}; }

std::vector<Item> ascii_word_set() {
  return {range_item('0', '9'), range_item('A', 'Z'), range_item('_', '_'), range_item('a', 'z')};
}

std::vector<Item> ascii_digit_set() { return {range_item('0', '9')}; }

// ---------------------------------------------------------------------------------------------
// Ranges of text (see rewrite.h).


using CharRanges = std::span<const std::pair<char32_t, char32_t>>;

// The ranges' characters, as half-open intervals.
constexpr std::pair<char32_t, char32_t> kLatinRanges[] = {
    {0, 0x250}, {0x2000, 0x20C0}, {0xFE00, 0xFE10}};
constexpr std::pair<char32_t, char32_t> kNearRanges[] = {
    {0, 0x800}, {0x2000, 0x20C0}, {0xFE00, 0xFE10}};
constexpr std::pair<char32_t, char32_t> kWideRanges[] = {
    {0, 0x800},       {0x1100, 0x1200}, {0x2000, 0x20C0}, {0x3000, 0x3100}, {0x3130, 0x3190},
    {0x3400, 0x4DC0}, {0x4E00, 0xA000}, {0xAC00, 0xD7B0}, {0xFE00, 0xFE10}, {0xFF00, 0xFFF0},
};

bool in_ranges(CharRanges ranges, char32_t c) {
  for (auto [from, to] : ranges) {
    if (c >= from && c < to) return true;
  }
  return false;
}

// The members of \d, \s and \w among the characters of some ranges (near-ASCII or wide), read
// from RE2's own classes, as class items (for bracketed classes) and as the text of those items
// (for a class of its own).
struct CutClasses {
  std::vector<Item> digit, space, word;
  std::string digit_items, space_items, word_items;
  icu::UnicodeSet digit_set, space_set, word_set;  // the same members as sets

  explicit CutClasses(CharRanges ranges) : ranges_(ranges) {
    // Word characters come from the table the boundaries use (built from the same class), white
    // space from its ranges, and decimal digits from runs of RE2's class over the characters.
    const WordTable& words = word_table();
    read([&](char32_t c) { return words.is_word(c); }, word, word_items, word_set);
    read([](char32_t c) { return is_space(c); }, space, space_items, space_set);
    std::vector<char32_t> digits;
    const RE2 runs("\\p{Nd}+", regex_options());
    for (auto [from, to] : ranges_) {
      std::string all;
      for (char32_t c = from; c < to; ++c) utf8::append(all, c);
      re2::StringPiece m;
      for (size_t pos = 0; pos < all.size() &&
                           runs.Match(all, pos, all.size(), RE2::UNANCHORED, &m, 1);) {
        size_t at = static_cast<size_t>(m.data() - all.data());
        pos = at + m.size();
        while (at < pos) {
          const utf8::Decoded d = utf8::decode(all, at);
          digits.push_back(d.cp);
          at += d.len;
        }
      }
    }
    read([&](char32_t c) { return std::binary_search(digits.begin(), digits.end(), c); }, digit,
         digit_items, digit_set);
  }

 private:
  // Keeps the runs of characters in the ranges that `member` accepts as class items.
  template <class Member>
  void read(const Member& member, std::vector<Item>& set, std::string& text,
            icu::UnicodeSet& members) const {
    for (auto [from, to] : ranges_) {
      bool in_run = false;
      char32_t run = 0;  // where the open run starts
      for (char32_t c = from; c <= to; ++c) {
        const bool in = c < to && member(c);
        if (in && !in_run) in_run = true, run = c;
        if (!in && in_run) {
          set.push_back(range_item(run, c - 1));
          text += set.back().pos;
          members.add(static_cast<UChar32>(run), static_cast<UChar32>(c - 1));
          in_run = false;
        }
      }
    }
  }

  CharRanges ranges_;
};

// The cut-down classes for text of `range`: null for ASCII (written directly) and for other text
// (the full classes).
const CutClasses* cut_classes(TextRange range) {
  switch (range) {
    case TextRange::kLatin: {
      static const CutClasses classes(kLatinRanges);
      return &classes;
    }
    case TextRange::kNearAscii: {
      static const CutClasses classes(kNearRanges);
      return &classes;
    }
    case TextRange::kWide: {
      static const CutClasses classes(kWideRanges);
      return &classes;
    }
    case TextRange::kAscii:
    case TextRange::kOther: break;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Pattern rewriting.
//
// kPlain: the pattern for RE2 with the Unicode classes (only for patterns without \b and \B).
// kRelaxed: the same with every \b and \B dropped; it matches wherever the pattern does.
// kMarked: the pattern for the marked text (see rewrite_marked in rewrite.h).

enum class Mode { kPlain, kRelaxed, kMarked };

bool is_quantifier_start(std::string_view p, size_t i) {
  if (i >= p.size()) return false;
  char c = p[i];
  if (c == '*' || c == '+' || c == '?') return true;
  if (c != '{') return false;
  // {n}, {n,} or {n,m}
  size_t j = i + 1;
  size_t d = j;
  while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
  if (j == d) return false;
  if (j < p.size() && p[j] == ',') {
    ++j;
    while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
  }
  return j < p.size() && p[j] == '}';
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char32_t hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<char32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<char32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<char32_t>(c - 'A' + 10);
  return 0x110000;  // not a digit: RE2 refuses the escape
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The octal escape whose first digit is at `i` (just after the backslash), as RE2 reads it: \0
// and up to two more octal digits, or \1 to \7 followed by one or two more (a lone \1 to \7
// would be a back-reference, which RE2 refuses). Returns the number of digits, 0 when there is
// no octal escape there, and its value in `value`.
size_t octal_escape(std::string_view p, size_t i, char32_t* value) {
  if (i >= p.size() || !is_octal(p[i])) return 0;
  if (p[i] != '0' && (i + 1 >= p.size() || !is_octal(p[i + 1]))) return 0;
  size_t n = 0;
  *value = 0;
  while (n < 3 && i + n < p.size() && is_octal(p[i + n])) {
    *value = *value * 8 + static_cast<char32_t>(p[i + n] - '0');
    ++n;
  }
  return n;
}

class Rewriter {
 public:
  // With `cut`, the marked text may be cut off and end in the cut marker: every item may then
  // also take the cut marker or match at the very end, so that any way through the pattern
  // that would read past the cut succeeds, and shows by ending at the end of the text.
  Rewriter(std::string_view p, Mode mode, int variant, bool cut = false)
      : p_(p), mode_(mode), cut_(cut) {
    boundary_ = kMarkerBase + 3 * static_cast<char32_t>(variant);
    inner_ = boundary_ + 1;
    cut_marker_ = boundary_ + 2;
    excl_ = hex_cp(boundary_) + hex_cp(inner_) + hex_cp(cut_marker_);
    opt_marker_ = "[" + hex_cp(boundary_) + hex_cp(inner_) + "]*";
    cut_alternatives_ = "|" + opt_marker_ + hex_cp(cut_marker_) + "|\\z";
  }

  // Writes \d \s \w and their complements with only their members among the characters of
  // text of `range` (see TextRange; kOther: all of them), for searching such text. In kMarked
  // mode the marked text holds markers too; no class matches them there either way (every
  // complement leaves them out).
  Rewriter& classes_for(TextRange range) {
    range_ = range;
    return *this;
  }

  std::string run() {
    while (i_ < p_.size()) step();
    flush();
    return out_;
  }

 private:
  void step() {
    char c = p_[i_];
    switch (c) {
      case '\\': escape(); return;
      case '[': char_class(); return;
      case '(': group_open(); return;
      case ')':
        flush();
        out_ += ')';
        ++i_;
        if (!flags_stack_.empty()) {
          flags_ = flags_stack_.back();
          flags_stack_.pop_back();
        }
        return;
      case '|':
        flush();
        out_ += '|';
        ++i_;
        return;
      case '^': ++i_; zero_width(Zw::kFront, "^"); return;
      case '$': ++i_; zero_width(Zw::kBack, "$"); return;
      case '.':
        ++i_;
        if (mode_ == Mode::kMarked) {
          atom(flags_.dotall ? "[^" + excl_ + "]" : "[^\\n" + excl_ + "]");
        } else {
          atom(".");
        }
        return;
      default:
        if (is_quantifier_start(p_, i_)) {
          quantifier();
          return;
        }
        literal();
        return;
    }
  }

  enum class Zw { kFront, kBack, kBoundary, kNonBoundary };

  // Zero-width items in a row are gathered and written in a fixed order: line and text starts
  // (which must see the text before the markers), then one boundary test for all of them, then
  // line and text ends (after the markers).
  void zero_width(Zw kind, std::string_view token) {
    if (is_quantifier_start(p_, i_)) {
      // A repeated zero-width item stands alone.
      flush();
      out_ += "(?:";
      write_zero_width(kind, token);
      out_ += ')';
      return;
    }
    pending_.emplace_back(kind, std::string(token));
  }

  void write_zero_width(Zw kind, std::string_view token) {
    std::string item;
    switch (kind) {
      case Zw::kFront: item = token; break;
      case Zw::kBack:
        if (mode_ == Mode::kMarked) item = opt_marker_;
        item += token;
        break;
      case Zw::kBoundary:
        if (mode_ == Mode::kMarked) item = hex_cp(boundary_);
        else if (mode_ == Mode::kPlain) item = token;
        break;
      case Zw::kNonBoundary:
        if (mode_ == Mode::kMarked) item = hex_cp(inner_);
        else if (mode_ == Mode::kPlain) item = token;
        break;
    }
    if (cut_ && !item.empty()) item = "(?:" + item + cut_alternatives_ + ")";
    out_ += item;
  }

  void flush() {
    if (pending_.empty()) return;
    bool b = false;
    bool nb = false;
    for (const auto& [kind, token] : pending_) {
      if (kind == Zw::kFront) write_zero_width(kind, token);
      b = b || kind == Zw::kBoundary;
      nb = nb || kind == Zw::kNonBoundary;
    }
    if (b && nb && mode_ == Mode::kMarked) {
      out_ += "[^\\x{0}-\\x{10FFFF}]";  // both at one place: never
    } else {
      if (b) write_zero_width(Zw::kBoundary, "\\b");
      if (nb) write_zero_width(Zw::kNonBoundary, "\\B");
    }
    for (const auto& [kind, token] : pending_) {
      if (kind == Zw::kBack) write_zero_width(kind, token);
    }
    pending_.clear();
  }

  // One character item.
  void atom(const std::string& text) {
    flush();
    if (mode_ == Mode::kMarked) {
      out_ += "(?:";
      out_ += opt_marker_;
      out_ += text;
      if (cut_) out_ += cut_alternatives_;
      out_ += ')';
    } else {
      out_ += text;
    }
  }

  // A set that is the complement of `inner` items, outside brackets.
  std::string negated(std::string_view inner) const {
    std::string s = "[^";
    s += inner;
    if (mode_ == Mode::kMarked) s += excl_;
    s += ']';
    return s;
  }

  void quantifier() {
    flush();
    size_t start = i_;
    if (p_[i_] == '{') {
      i_ = p_.find('}', i_) + 1;
    } else {
      ++i_;
    }
    if (i_ < p_.size() && (p_[i_] == '?' || p_[i_] == '+')) ++i_;  // lazy (RE2 refuses +)
    out_.append(p_.substr(start, i_ - start));
  }

  void literal() {
    const utf8::Decoded d = utf8::decode(p_, i_);
    std::string text(p_.substr(i_, d.len));
    i_ += d.len;
    literal_atom(d.cp, text);
  }

  // A literal character; one that is a marker cannot match in the marked text (the text holds
  // no markers).
  void literal_atom(char32_t c, const std::string& text) {
    bool marker = mode_ == Mode::kMarked && (c == boundary_ || c == inner_ || c == cut_marker_);
    atom(marker ? "[^\\x{0}-\\x{10FFFF}]" : text);
  }

  // Reads the property after \p or \P (`negated` for \P): a braced name, where a leading "^"
  // flips the negation, or a single character. Returns the name; `negated` ends up true when the
  // property is complemented.
  std::string property(bool* negated) {
    std::string name = property_name();
    if (!name.empty() && name[0] == '^') {
      *negated = !*negated;
      name.erase(0, 1);
    }
    return name;
  }

  std::string property_name() {
    if (i_ < p_.size() && p_[i_] == '{') {
      size_t close = p_.find('}', i_);
      if (close == std::string_view::npos) close = p_.size() - 1;
      std::string name(p_.substr(i_ + 1, close - i_ - 1));
      i_ = close + 1;
      return name;
    }
    const size_t len = i_ < p_.size() ? utf8::decode(p_, i_).len : 1;
    std::string name(p_.substr(i_, len));
    i_ += len;
    return name;
  }

  void escape() {
    if (i_ + 1 >= p_.size()) {
      out_ += '\\';  // RE2 reports the trailing backslash
      ++i_;
      return;
    }
    char e = p_[i_ + 1];
    i_ += 2;
    switch (e) {
      case 'd':
        atom(ascii() ? "[0-9]" : cut() ? "[" + cut()->digit_items + "]" : "\\p{Nd}");
        return;
      case 'D':
        atom(ascii()                     ? negated("0-9")
             : cut()                     ? negated(cut()->digit_items)
             : mode_ == Mode::kMarked    ? negated("\\p{Nd}")
                                         : "\\P{Nd}");
        return;
      case 's': atom("[" + std::string(space_items()) + "]"); return;
      case 'S': atom(negated(space_items())); return;
      case 'w': atom("[" + std::string(word_items()) + "]"); return;
      case 'W': atom(negated(word_items())); return;
      case 'b': zero_width(Zw::kBoundary, "\\b"); return;
      case 'B': zero_width(Zw::kNonBoundary, "\\B"); return;
      case 'A': zero_width(Zw::kFront, "\\A"); return;
      case 'z': zero_width(Zw::kBack, "\\z"); return;
      case 'p':
      case 'P': {
        bool neg = e == 'P';
        std::string name = property(&neg);
        if (mode_ != Mode::kMarked) {
          atom(std::string("\\") + (neg ? "P" : "p") + "{" + name + "}");
        } else if (name == "Any") {
          atom(neg ? "[^\\x{0}-\\x{10FFFF}]" : negated(""));
        } else {
          atom(neg ? negated("\\p{" + name + "}") : "\\p{" + name + "}");
        }
        return;
      }
      case 'Q': {
        size_t end = p_.find("\\E", i_);
        if (end == std::string_view::npos) end = p_.size();
        while (i_ < end) {
          const size_t len = utf8::decode(p_, i_).len;
          std::string ch(p_.substr(i_, std::min(len, end - i_)));
          i_ += len;
          bool punct = ch.size() == 1 && !std::isalnum(static_cast<unsigned char>(ch[0])) &&
                       static_cast<unsigned char>(ch[0]) > ' ';
          atom(punct ? "\\" + ch : ch);
        }
        i_ = std::min(p_.size(), end + 2);
        return;
      }
      case 'E': return;  // a stray \E ends nothing
      case 'x': {
        size_t start = i_ - 2;
        char32_t c = 0;
        if (i_ < p_.size() && p_[i_] == '{') {
          size_t close = p_.find('}', i_);
          size_t end = close == std::string_view::npos ? p_.size() : close;
          for (size_t k = i_ + 1; k < end && c <= 0x10FFFF; ++k) c = c * 16 + hex_value(p_[k]);
          i_ = close == std::string_view::npos ? p_.size() : close + 1;
        } else {
          for (int k = 0; k < 2 && i_ < p_.size() && is_hex(p_[i_]); ++k) {
            c = c * 16 + hex_value(p_[i_++]);
          }
        }
        literal_atom(c, std::string(p_.substr(start, i_ - start)));
        return;
      }
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        // An octal escape is one character, whatever follows it in the form written.
        char32_t c = 0;
        if (size_t n = octal_escape(p_, i_ - 1, &c); n > 0) {
          size_t start = i_ - 2;
          i_ = i_ - 1 + n;
          literal_atom(c, std::string(p_.substr(start, i_ - start)));
          return;
        }
        atom(std::string(p_.substr(i_ - 2, 2)));  // a back-reference: RE2 refuses it
        return;
      }
      default: {
        // Any other escaped character: a literal or RE2's own escape (\n, \t, \C...).
        size_t start = i_ - 2;
        i_ = i_ - 1 + utf8::decode(p_, i_ - 1).len;
        atom(std::string(p_.substr(start, i_ - start)));
        return;
      }
    }
  }

  void group_open() {
    flush();
    flags_stack_.push_back(flags_);
    if (p_.compare(i_, 2, "(?") != 0) {
      out_ += '(';
      ++i_;
      return;
    }
    // Flags: (?flags) or (?flags:...
    size_t j = i_ + 2;
    bool on = true;
    Flags set = flags_;
    while (j < p_.size() && std::strchr("imsU-", p_[j]) != nullptr && p_[j] != '\0') {
      if (p_[j] == '-') on = false;
      if (p_[j] == 's') set.dotall = on;
      if (p_[j] == 'i') set.fold = on;
      ++j;
    }
    if (j < p_.size() && (p_[j] == ')' || p_[j] == ':')) {
      out_.append(p_.substr(i_, j + 1 - i_));
      if (p_[j] == ')') {
        // Flags for the rest of the enclosing group: no group opened.
        flags_stack_.pop_back();
      }
      flags_ = set;
      i_ = j + 1;
      return;
    }
    // Named groups and anything else: copied up to the name's end (RE2 judges the rest).
    size_t gt = i_ + 2 < p_.size() && (p_[i_ + 2] == 'P' || p_[i_ + 2] == '<')
                    ? p_.find('>', i_)
                    : std::string_view::npos;
    if (gt != std::string_view::npos && p_.compare(i_, 4, "(?<=") != 0 &&
        p_.compare(i_, 4, "(?<!") != 0) {
      out_.append(p_.substr(i_, gt + 1 - i_));
      i_ = gt + 1;
    } else {
      out_.append(p_.substr(i_, 2));
      i_ += 2;
    }
  }

  // Reads one character of a bracketed class at i_ (a literal or an escaped character); returns
  // false when the item there is a class escape instead.
  bool class_char(char32_t* cp) {
    if (p_[i_] != '\\') {
      const utf8::Decoded d = utf8::decode(p_, i_);
      *cp = d.cp;
      i_ += d.len;
      return true;
    }
    if (i_ + 1 >= p_.size()) {
      *cp = '\\';
      ++i_;
      return true;
    }
    char e = p_[i_ + 1];
    if (std::strchr("dDsSwWpP", e) != nullptr) return false;
    i_ += 2;
    switch (e) {
      case 'n': *cp = '\n'; return true;
      case 't': *cp = '\t'; return true;
      case 'r': *cp = '\r'; return true;
      case 'f': *cp = '\f'; return true;
      case 'v': *cp = '\v'; return true;
      case 'a': *cp = '\a'; return true;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        char32_t v = 0;
        size_t n = octal_escape(p_, i_ - 1, &v);
        i_ = i_ - 1 + std::max<size_t>(n, 1);
        *cp = n > 0 ? v : 0x110000;  // a back-reference: RE2 refuses it
        return true;
      }
      case 'x': {
        char32_t v = 0;
        if (i_ < p_.size() && p_[i_] == '{') {
          size_t close = p_.find('}', i_);
          if (close == std::string_view::npos) close = p_.size();
          for (size_t k = i_ + 1; k < close && v <= 0x10FFFF; ++k) v = v * 16 + hex_value(p_[k]);
          i_ = std::min(p_.size(), close + 1);
        } else {
          for (int k = 0; k < 2 && i_ < p_.size() && is_hex(p_[i_]); ++k) {
            v = v * 16 + hex_value(p_[i_++]);
          }
        }
        *cp = std::min<char32_t>(v, 0x110000);  // past the last code point: RE2 refuses it
        return true;
      }
      default: {
        const utf8::Decoded d = utf8::decode(p_, i_ - 1);
        *cp = d.cp;
        i_ = i_ - 1 + d.len;
        return true;
      }
    }
  }

  bool ascii() const { return range_ == TextRange::kAscii; }
  // The cut-down classes of the text, or null.
  const CutClasses* cut() const { return cut_classes(range_); }
  std::string_view space_items() const {
    return ascii() ? kAsciiSpaceItems : cut() ? cut()->space_items : kSpaceItems;
  }
  std::string_view word_items() const {
    return ascii() ? kAsciiWordItems : cut() ? cut()->word_items : kWordItems;
  }
  std::vector<Item> digits() const {
    return ascii() ? ascii_digit_set() : cut() ? cut()->digit : digit_set();
  }
  std::vector<Item> spaces() const {
    return ascii() ? ascii_space_set() : cut() ? cut()->space : space_set();
  }
  std::vector<Item> words() const {
    return ascii() ? ascii_word_set() : cut() ? cut()->word : word_set();
  }

  // A range of code points, without the markers in kMarked mode (the text never holds them).
  void add_range(std::vector<Item>& items, char32_t lo, char32_t hi) const {
    if (lo > hi) {
      items.push_back({hex_cp(lo) + "-" + hex_cp(hi)});  // RE2 reports the bad range
      return;
    }
    if (mode_ == Mode::kMarked) {
      for (char32_t m : {boundary_, inner_, cut_marker_}) {
        if (lo <= m && m <= hi) {
          if (lo < m) add_range(items, lo, m - 1);
          if (m < hi) add_range(items, m + 1, hi);
          return;
        }
      }
    }
    items.push_back(range_item(lo, hi));
  }

  // The members of \d (`which` 'd'), \s ('s') or \w ('w') in the classes written.
  const icu::UnicodeSet& shorthand_members(char which) const {
    if (ascii()) {
      static const icu::UnicodeSet digit(u'0', u'9');
      static const icu::UnicodeSet space = [] {
        icu::UnicodeSet set(0x9, 0xD);
        set.add(0x20);
        return set;
      }();
      static const icu::UnicodeSet word = [] {
        icu::UnicodeSet set(u'0', u'9');
        set.add(u'A', u'Z').add(u'_').add(u'a', u'z');
        return set;
      }();
      return which == 'd' ? digit : which == 's' ? space : word;
    }
    if (const CutClasses* c = cut()) {
      return which == 'd' ? c->digit_set : which == 's' ? c->space_set : c->word_set;
    }
    if (which == 's') {
      static const icu::UnicodeSet space = [] {
        icu::UnicodeSet set;
        for (auto [lo, hi] : kSpaceRanges) set.add(static_cast<UChar32>(lo), static_cast<UChar32>(hi));
        return set;
      }();
      return space;
    }
    // RE2's own tables: always known.
    return *class_members(which == 'd' ? std::string("\\p{Nd}") : std::string(kWordItems));
  }

  // A bracketed class, read item by item. A class of plain items (characters, ranges, \d \s \w,
  // \p{..}, [:name:]) is handed to RE2 as their union, negated or not, which RE2 computes
  // itself. A class that also holds a complement (\D \S \W \P{..}, [:^name:]) is computed here
  // as a set and written as flat ranges (see char_sets.h).
  struct SetItem {
    enum Kind { kRange, kShorthand, kNamed } kind;
    char32_t lo = 0, hi = 0;  // kRange
    char which = 0;           // kShorthand: 'd', 's' or 'w'
    std::string text;         // kNamed: the class item as RE2 writes it (\p{Greek}, [:alpha:])
    bool complement = false;
  };
  struct ClassItems {
    std::vector<Item> positive;  // the items as RE2 class items, for a class of plain items
    std::vector<SetItem> sets;   // the same items, for a class with a complement
    bool complement = false;     // an item is a complement
  };

  // The class's members as RE2 reads it: each item's members, under (?i) with their case
  // variants, complemented for \D \S \W \P{..} [:^name:] (RE2 complements an item with its case
  // variants), all joined. Null with `refused` set to the first item RE2 refuses.
  std::optional<icu::UnicodeSet> class_members_of(const ClassItems& items,
                                                  std::string* refused) const {
    icu::UnicodeSet all;
    for (const SetItem& item : items.sets) {
      icu::UnicodeSet m;
      switch (item.kind) {
        case SetItem::kRange:
          if (item.lo > item.hi || item.hi > 0x10FFFF) {
            *refused = hex_cp(item.lo) + "-" + hex_cp(item.hi);
            return std::nullopt;
          }
          m.add(static_cast<UChar32>(item.lo), static_cast<UChar32>(item.hi));
          break;
        case SetItem::kShorthand: m = shorthand_members(item.which); break;
        case SetItem::kNamed: {
          const icu::UnicodeSet* members = class_members(item.text);
          if (members == nullptr) {
            *refused = item.text;
            return std::nullopt;
          }
          m = *members;
          break;
        }
      }
      if (flags_.fold) add_case_variants(m);
      if (item.complement) m.complement();
      all.addAll(m);
    }
    return all;
  }

  void char_class() {
    size_t start = i_;
    ++i_;
    bool negate = false;
    if (i_ < p_.size() && p_[i_] == '^') {
      negate = true;
      ++i_;
    }
    ClassItems items;
    bool first = true;
    while (i_ < p_.size() && (first || p_[i_] != ']')) {
      first = false;
      // POSIX class such as [:alpha:] or [:^alpha:].
      if (p_.compare(i_, 2, "[:") == 0) {
        size_t close = p_.find(":]", i_ + 2);
        if (close != std::string_view::npos) {
          std::string name(p_.substr(i_ + 2, close - i_ - 2));
          i_ = close + 2;
          bool neg = !name.empty() && name[0] == '^';
          if (neg) name.erase(0, 1);
          items.positive.push_back({"[:" + name + ":]"});  // ASCII only: holds no marker
          items.sets.push_back({SetItem::kNamed, 0, 0, 0, "[:" + name + ":]", neg});
          items.complement |= neg;
          continue;
        }
      }
      char32_t lo = 0;
      if (!class_char(&lo)) {
        char e = p_[i_ + 1];
        i_ += 2;
        switch (e) {
          case 'd': for (Item& it : digits()) items.positive.push_back(it); break;
          case 's': for (Item& it : spaces()) items.positive.push_back(it); break;
          case 'w': for (Item& it : words()) items.positive.push_back(it); break;
          case 'p':
          case 'P': {
            bool neg = e == 'P';
            std::string name = property(&neg);
            if (name == "Any") {
              if (!neg) add_range(items.positive, 0, 0x10FFFF);
              items.sets.push_back({SetItem::kRange, 0, 0x10FFFF, 0, "", neg});
            } else {
              if (!neg) items.positive.push_back(property_item(name));
              items.sets.push_back({SetItem::kNamed, 0, 0, 0, "\\p{" + name + "}", neg});
            }
            items.complement |= neg;
            break;
          }
        }
        if (std::strchr("dswDSW", e) != nullptr) {
          const bool complement = std::isupper(static_cast<unsigned char>(e)) != 0;
          items.sets.push_back({SetItem::kShorthand, 0, 0,
                                static_cast<char>(std::tolower(static_cast<unsigned char>(e))), "",
                                complement});
          items.complement |= complement;
        }
        // A hyphen after a class escape is a literal.
        continue;
      }
      char32_t hi = lo;
      if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
        size_t save = i_;
        ++i_;
        if (!class_char(&hi)) {
          i_ = save;  // a class escape cannot end a range: the hyphen is a literal
          hi = lo;
        }
      }
      add_range(items.positive, lo, hi);
      items.sets.push_back({SetItem::kRange, lo, hi, 0, "", false});
    }
    if (i_ >= p_.size()) {
      // Unclosed: let RE2 report it on the original text.
      atom(std::string(p_.substr(start)));
      return;
    }
    ++i_;  // ']'
    atom(class_text(negate, items));
  }

  std::string class_text(bool negate, const ClassItems& items) const {
    if (!items.complement) {
      std::string pos;
      for (const Item& it : items.positive) pos += it.pos;
      if (negate) return "[^" + pos + (mode_ == Mode::kMarked ? excl_ : "") + "]";
      return items.positive.empty() ? "[^\\x{0}-\\x{10FFFF}]" : "[" + pos + "]";
    }
    std::string refused;
    std::optional<icu::UnicodeSet> members = class_members_of(items, &refused);
    if (!members) return "[" + refused + "]";  // RE2 reports it
    icu::UnicodeSet& set = *members;
    if (negate) set.complement();
    if (mode_ == Mode::kMarked) {
      for (char32_t m : {boundary_, inner_, cut_marker_}) set.remove(static_cast<UChar32>(m));
    }
    // The members already hold their case variants: RE2 must not add more.
    return flags_.fold ? "(?-i:" + flat_class(set) + ")" : flat_class(set);
  }

  std::string_view p_;
  Mode mode_;
  TextRange range_ = TextRange::kOther;  // the classes written
  bool cut_ = false;
  size_t i_ = 0;
  std::string out_;
  char32_t boundary_ = 0;
  char32_t inner_ = 0;
  char32_t cut_marker_ = 0;
  std::string cut_alternatives_;
  std::string excl_;
  std::string opt_marker_;
  // The flags in force: (?s) and (?i).
  struct Flags {
    bool dotall = false;
    bool fold = false;
  };
  Flags flags_;
  std::vector<Flags> flags_stack_;
  std::vector<std::pair<Zw, std::string>> pending_;
};

}  // namespace

RE2::Options regex_options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_log_errors(false);
  o.set_max_mem(int64_t{64} << 20);
  return o;
}

WordTable::WordTable() : word_("[" + std::string(kWordItems) + "]+", regex_options()) { fill(0); }

void WordTable::fill(int b) const {
  MutexLock lock(fill_mutex_);
  Block& block = blocks_[static_cast<size_t>(b)];
  if (block.ready.load(std::memory_order_relaxed)) return;
  const char32_t first = static_cast<char32_t>(b) * kBlockSize < kLowEnd
                             ? static_cast<char32_t>(b) * kBlockSize
                             : kTagStart + static_cast<char32_t>(b) * kBlockSize - kLowEnd;
  std::string all;
  for (char32_t c = first; c < first + kBlockSize; ++c) {
    if (c < 0xD800 || c > 0xDFFF) utf8::append(all, c);
  }
  re2::StringPiece m;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t start = pos;
    if (word_.Match(all, pos, all.size(), RE2::ANCHOR_START, &m, 1)) {
      for (size_t end = pos + m.size(); pos < end;) {
        const utf8::Decoded d = utf8::decode(all, pos);
        const char32_t i = d.cp - first;
        block.bits[i >> 6] |= uint64_t{1} << (i & 63);
        pos += d.len;
      }
    }
    if (pos == start) pos += utf8::decode(all, pos).len;  // not a word character
  }
  block.ready.store(true, std::memory_order_release);
}

TextRange text_range(std::string_view text, bool stop_at_non_ascii) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  TextRange range = TextRange::kAscii;
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII, eight bytes at a time.
    uint64_t word;
    while (i + 8 <= n && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080ull) == 0)) i += 8;
    if (i == n) break;
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::decode(text, i);
    // A byte that starts no well-formed character, an overlong form, a surrogate or a value
    // past U+10FFFF.
    if (!d.valid) return TextRange::kOther;
    const char32_t c = d.cp;
    i += d.len;
    if (!is_space(c) && !word_table().is_word(c)) continue;  // neutral
    if (stop_at_non_ascii) return TextRange::kOther;
    if (in_ranges(kLatinRanges, c)) {
      range = std::max(range, TextRange::kLatin);
    } else if (in_ranges(kNearRanges, c)) {
      range = std::max(range, TextRange::kNearAscii);
    } else if (in_ranges(kWideRanges, c)) {
      range = TextRange::kWide;
    } else {
      return TextRange::kOther;
    }
  }
  return range;
}

int boundary_use(std::string_view p, int* count) {
  int use = 0;
  int n = 0;
  bool in_class = false;
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i] != '\\') {
      if (p[i] == '[' && !in_class) in_class = true;
      else if (p[i] == ']' && in_class) in_class = false;
      continue;
    }
    char e = p[i + 1];
    if (e == 'Q') {
      size_t end = p.find("\\E", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 1;
      continue;
    }
    if (!in_class && e == 'b') use = std::max(use, 1);
    if (!in_class && e == 'B') use = 2;
    if (!in_class && (e == 'b' || e == 'B')) ++n;
    ++i;
  }
  if (count) *count = n;
  return use;
}

std::string rewrite_classes(std::string_view pattern, TextRange range) {
  return Rewriter(pattern, boundary_use(pattern) ? Mode::kRelaxed : Mode::kPlain, 0)
      .classes_for(range)
      .run();
}

std::string rewrite_marked(std::string_view pattern, int variant, bool cut, TextRange range) {
  return Rewriter(pattern, Mode::kMarked, variant, cut).classes_for(range).run();
}

}  // namespace vesk::regex::detail

namespace vesk {

std::string rewrite_unicode_classes(std::string_view pattern) {
  return regex::detail::rewrite_classes(pattern, regex::detail::TextRange::kOther);
}

}  // namespace vesk
