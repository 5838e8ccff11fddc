// Patterns on Oniguruma and the Unicode facts the stages need (ICU underneath).
#define ONIG_ESCAPE_UCHAR_COLLISION
#include <oniguruma.h>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/utf8.h"
#include "tokenizer/components.h"

namespace vesk::tokenizer::detail {

// ---------------------------------------------------------------------------------------------
// Patterns

namespace {

// The engine has to be initialized before a pattern is compiled. Pattern::regex calls this each
// time, and call_once keeps it to a single run even when several threads load tokenizers.
void init_oniguruma() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

// Characters that have a meaning in a regex; everything else stands for itself.
std::string escape_literal(std::string_view s) {
  std::string out;
  for (char c : s) {
    // Going byte by byte is enough for UTF-8: the bytes of a multi-byte character are all 0x80 or
    // above and never equal one of these ASCII characters.
    if (std::string_view("\\.+*?()|[]{}^$#&-~").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// The first retry limit a search is given (see SearchBudget).
constexpr uint64_t kFirstRetryLimit = 64;

// The budget opens with a fixed allowance, and Pattern::split adds a share for each text it
// searches by regex. Searches given the same object draw on the same allowance.
SearchBudget::SearchBudget() : left_(kSearchRetryBase) {}

// The match parameters are created by the first regex search, so a budget that met none has
// nothing to free.
SearchBudget::~SearchBudget() {
  if (param_) onig_free_match_param(static_cast<OnigMatchParam*>(param_));
}

// Literal patterns own no compiled regex and leave re_ null.
Pattern::~Pattern() {
  if (re_) onig_free(static_cast<OnigRegex>(re_));
}

// Compiles the pattern in Ruby syntax, where ^ and $ match at line boundaries. The compiled regex
// passes to the returned Pattern, whose destructor frees it, and the source is kept for the
// messages of failing searches.
Result<std::shared_ptr<const Pattern>> Pattern::regex(std::string_view pattern) {
  init_oniguruma();
  OnigRegex re = nullptr;
  OnigErrorInfo info{};
  const auto* p = reinterpret_cast<const OnigUChar*>(pattern.data());
  int r = onig_new(&re, p, p + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                   ONIG_SYNTAX_RUBY, &info);
  if (r != ONIG_NORMAL) {
    OnigUChar buf[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(buf, r, &info);
    return Err("invalid regex " + json::to_json_compact(Value(pattern)) + ": " +
               reinterpret_cast<const char*>(buf));
  }
  std::shared_ptr<Pattern> out(new Pattern());
  out->re_ = re;
  out->source_ = std::string(pattern);
  return out;
}

Result<std::shared_ptr<const Pattern>> Pattern::literal(std::string_view text) {
  // An empty literal_ is how split recognizes a regex pattern, so an empty text has to be compiled
  // as one. It could not use the find loop either, which would match at the same place for ever.
  if (text.empty()) return regex(escape_literal(text));
  std::shared_ptr<Pattern> out(new Pattern());
  out->literal_ = std::string(text);
  return out;
}

Result<std::shared_ptr<const Pattern>> Pattern::from_json(const Value& v) {
  // Expects a single member naming the kind, such as {"String": " "} or {"Regex": "\\s+"}.
  if (v.is_object() && v.as_object().size() == 1) {
    const auto& [kind, value] = *v.as_object().begin();
    if (value.is_string()) {
      if (kind == "String") return literal(value.as_string());
      if (kind == "Regex") return regex(value.as_string());
    }
  }
  return Err("invalid pattern: " + json::to_json_compact(v));
}

// Cuts the text into matched and unmatched pieces that cover it in order without gaps, so joining
// them gives the text back. Matched pieces may be empty. On an error no pieces are returned.
Result<std::vector<Pattern::Piece>> Pattern::split(std::string_view text,
                                                   SearchBudget& budget) const {
  std::vector<Piece> out;
  // An empty text is not searched at all, so it gives one unmatched piece even where the pattern
  // could match nothing.
  if (text.empty()) {
    out.push_back({0, 0, false});
    return out;
  }
  if (!literal_.empty()) {
    size_t prev = 0;
    // Matches are taken left to right without overlap: "aa" in "aaa" gives a match from 0 to 2 and
    // the rest from 2 to 3.
    for (size_t at; (at = text.find(literal_, prev)) != std::string_view::npos;) {
      if (prev != at) out.push_back({prev, at, false});
      out.push_back({at, at + literal_.size(), true});
      prev = at + literal_.size();
    }
    if (prev != text.size()) out.push_back({prev, text.size(), false});
    return out;
  }
  // Both the product and the sum below stop at UINT64_MAX, because wrapping round would leave a
  // long text with a tiny budget. What one text leaves unspent carries over to the next.
  const uint64_t share = text.size() > UINT64_MAX / kSearchRetriesPerByte
                             ? UINT64_MAX
                             : text.size() * kSearchRetriesPerByte;
  budget.left_ = share > UINT64_MAX - budget.left_ ? UINT64_MAX : budget.left_ + share;
  if (!budget.param_) {
    budget.param_ = onig_new_match_param();
    if (!budget.param_) return Err("out of memory");
  }
  auto* param = static_cast<OnigMatchParam*>(budget.param_);
  auto re = static_cast<OnigRegex>(re_);
  struct FreeRegion {
    void operator()(OnigRegion* r) const { onig_region_free(r, 1); }
  };
  std::unique_ptr<OnigRegion, FreeRegion> region(onig_region_new());
  if (!region) return Err("out of memory");
  const auto* s = reinterpret_cast<const OnigUChar*>(text.data());
  const auto* end = s + text.size();
  // last_end is where the next search starts and prev is where the last piece ended. They differ
  // after an empty match is skipped, and the bytes between them then go into the next unmatched
  // piece.
  size_t last_end = 0, prev = 0;
  std::optional<size_t> last_match_end;
  // The end of the text itself is searched too, since a pattern may match the empty string there.
  while (last_end <= text.size()) {
    // Limits grow eightfold until the search finishes within one or the budget is spent; a
    // limit of 0 would mean none to the engine.
    int r = ONIGERR_RETRY_LIMIT_IN_SEARCH_OVER;
    // With 1000 left the limits are 64, 512 and then the remaining 424. When nothing is left at
    // the start the loop does not run, and r still holds the retry error, which is reported below.
    for (uint64_t limit = std::min(kFirstRetryLimit, budget.left_);
         r == ONIGERR_RETRY_LIMIT_IN_SEARCH_OVER && limit > 0;
         limit = std::min(limit * 8, budget.left_)) {
      onig_region_clear(region.get());
      onig_set_retry_limit_in_search_of_match_param(param, static_cast<unsigned long>(limit));
      // The engine gets the whole text and a start offset, not a shortened text, so that
      // look-behind and anchors still see what comes before.
      r = onig_search_with_param(re, s, end, s + last_end, end, region.get(), ONIG_OPTION_NONE,
                                 param);
      // The full limit is charged even if the search needed less, so the total work stays within
      // the budget.
      budget.left_ -= limit;
      budget.spent_ += limit;
    }
    // Mismatch is itself a negative code but the normal end of the loop, so it is tested before
    // the errors.
    if (r == ONIG_MISMATCH) break;
    if (r < 0) {
      // The engine gave up (its retry limit, its stack, memory): the matches from here on are
      // unknown, so the text cannot be cut as the pattern says.
      OnigUChar buf[ONIG_MAX_ERROR_MESSAGE_LEN];
      onig_error_code_to_str(buf, r);
      return Err("search with regex " + json::to_json_compact(Value(source_)) + " failed: " +
                 reinterpret_cast<const char*>(buf));
    }
    size_t b = static_cast<size_t>(region->beg[0]), e = static_cast<size_t>(region->end[0]);
    // An empty match right where the last match ended is skipped. For a* on "ab" the first match
    // is 0 to 1, the empty one at 1 is dropped, "b" is unmatched, and the empty one at 2 is kept.
    if (b == e && last_match_end == e) {
      // The step is a whole character, so a search never starts inside one. At the end of the text
      // a step of 1 takes last_end past the size and ends the loop.
      last_end += last_end < text.size() ? utf8::decode(text, last_end).len : 1;
      continue;
    }
    last_end = e;
    last_match_end = e;
    if (prev != b) out.push_back({prev, b, false});
    out.push_back({b, e, true});
    prev = e;
  }
  if (prev != text.size()) out.push_back({prev, text.size(), false});
  return out;
}

// Measures the result first and builds it second, so a result over max_bytes is refused before
// memory is taken for it. Empty matches receive the content as well: replacing a* by x turns "ab"
// into "xbx".
Result<std::string> Pattern::replace(std::string_view text, std::string_view content,
                                     SearchBudget& budget, size_t max_bytes,
                                     std::string_view too_long) const {
  auto pieces = split(text, budget);
  if (!pieces) return Err(pieces.error());
  size_t size = 0;
  for (const Piece& p : *pieces) {
    size += p.match ? content.size() : p.end - p.begin;
    if (size > max_bytes) return Err(std::string(too_long));
  }
  std::string out;
  out.reserve(size);
  for (const Piece& p : *pieces) {
    if (p.match) out += content;
    else out.append(text.substr(p.begin, p.end - p.begin));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Unicode

namespace uni {

bool is_whitespace(char32_t c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Letters in the wide Unicode sense and all three number categories count, so a superscript two
// passes as well as a digit.
bool is_alphanumeric(char32_t c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// The BERT stages classify characters with tables of Unicode 8.0: characters assigned later
// are none of these, and unassigned ones are never "other".
namespace {
bool assigned_by_8(char32_t c) {
  UVersionInfo age;
  // The age is the Unicode version that introduced the character, with its major number first. An
  // unassigned character has age 0, hence the test against zero.
  u_charAge(static_cast<UChar32>(c), age);
  return age[0] != 0 && age[0] <= 8;
}
}  // namespace

bool is_punctuation8(char32_t c) {
  if (c == 0x166D) return true;  // CANADIAN SYLLABICS CHI SIGN was Po until Unicode 12
  return (U_MASK(u_charType(c)) & U_GC_P_MASK) != 0 && assigned_by_8(c);
}

bool is_other8(char32_t c) {
  return (U_MASK(u_charType(c)) & (U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CO_MASK | U_GC_CS_MASK)) != 0 &&
         assigned_by_8(c);
}

bool is_nonspacing_mark8(char32_t c) {
  if (c == 0x1885 || c == 0x1886) return false;  // Mongolian letters, marks only since Unicode 9
  return u_charType(c) == U_NON_SPACING_MARK && assigned_by_8(c);
}

namespace {
bool is_ascii(std::string_view s) {
  // The cast matters where char is signed: there a byte such as 0xC3 is negative and would pass
  // for ASCII.
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string normalize_with(const icu::Normalizer2* n, std::string_view s) {
  // ASCII text is the same in NFC and NFD, so it skips the conversion to UTF-16 and back. Text
  // also comes back unchanged when the normalizer is missing or fails; callers get no error.
  if (is_ascii(s) || n == nullptr) return std::string(s);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString in = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), s.size()));
  icu::UnicodeString out = n->normalize(in, status);
  if (U_FAILURE(status)) return std::string(s);
  std::string result;
  out.toUTF8String(result);
  return result;
}
}  // namespace

std::string nfc(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  return normalize_with(icu::Normalizer2::getNFCInstance(status), s);
}

std::string nfd(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  return normalize_with(icu::Normalizer2::getNFDInstance(status), s);
}

// Lowercases one character at a time, so rules that look at neighbours do not apply: a capital
// sigma becomes the ordinary small sigma even at the end of a word.
std::string lowercase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for_each_char(s, [&](char32_t c, size_t, size_t) {
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      return;
    }
    UChar src[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(src, n, c);
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = u_strToLower(dst, 8, src, n, "", &status);
    // A character that cannot be converted is kept as it is.
    if (U_FAILURE(status) || len > 8) {
      utf8::append(out, c);
      return;
    }
    // U16_NEXT moves i forward itself, by one unit or by two for a surrogate pair.
    for (int32_t i = 0; i < len;) {
      UChar32 cp;
      U16_NEXT(dst, i, len, cp);
      utf8::append(out, static_cast<char32_t>(cp));
    }
  });
  return out;
}

}  // namespace uni
}  // namespace vesk::tokenizer::detail
