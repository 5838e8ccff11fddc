// Regular expressions on RE2: linear-time matching on outside text.
//
// Patterns are written in Perl style. Before compiling, the shorthand classes \d \D \s \S \w \W
// are rewritten to their Unicode meaning (RE2's are ASCII): \d is any decimal digit (Nd), \s the
// Unicode White_Space characters, \w letters, marks, decimal digits, letter numbers, connector
// punctuation and the two joiners, and \D \S \W their complements, outside and inside bracketed
// classes alike. Inside brackets a hyphen next to a class escape is a literal ([\w-.] is word
// characters, hyphen and point). A class keeps RE2's plain meaning however it nests complements
// ([^\W\d] is the word characters but digits), and takes linear time. RE2 writes nothing on
// standard error: errors are not logged, and no form outgrows the budget of its simplifier.
//
// \b and \B are Unicode word boundaries, with the word characters of \w. RE2's own \b is ASCII,
// so a pattern that uses them is matched against a marked copy of the text (marked_text.h):
// marker characters at every word boundary (and, for patterns with \B, at every other character
// edge), which a form of the pattern written for the marked text (rewrite.h) consumes for \b
// and \B. Each match of the pattern on the text corresponds to exactly one match on the marked
// text, with the same choices in the same order, so leftmost-first spans and groups are those
// of a Unicode-\b engine, and the search stays one linear RE2 search over a longer text. A form
// of the pattern without its \b and \B first finds where a match can start at the earliest (or
// that there is none, the common case, without marking anything).
//
// A search from a start position marks a stretch of text from the earliest possible match on
// and compiles the pattern so that any way through it that reads past the end of the stretch
// succeeds at the very end; when the match found is such a one, the stretch grows fourfold (or,
// when the form without \b and \B shows that no match starts before a place well past it,
// starts small again there), so the work stays proportional to the text the match depends on,
// and loops of searches stay linear. A search that asks only whether there is a match stops
// at the first stretch that holds a whole one (is_match of \ba\b.+\bb\b marks about as much
// text as lies from its first a to the first b after it, not the rest of the text). On text of
// a few scripts (see TextRange in rewrite.h) the classes of every form are cut down to the
// characters such text can hold. The markers are chosen among the noncharacters U+FDD0 to
// U+FDED so that the stretch holds none of them.
//
// Zero-width items in a row (^ $ \A \z \b \B) are taken in a fixed order, so \b^ and ^\b mean the
// same. What stays outside this scheme, in patterns few people write:
// - a ^ or \A after a \b or \B, or a \b or \B after a $ or \z, at the same place with a group
//   edge or an item that matched nothing between them (\b\s*^, $(x?)\b) never matches there,
//   as the markers lie between them;
// - a repetition whose body can match nothing and holds a \b or \B ((?:\b\w*?)+) may take turns
//   that consume only markers, where other engines stop an empty turn, and so match longer;
// - more \b and \B tests at one place than the markers there (through repetitions of them, as
//   in (\b\b)+, or beyond four) fail;
// - \C (one byte) can step into a marker; and a stretch of text that holds all thirty
//   noncharacters is searched with \b and \B left out.
//
// Matching is leftmost-first; without (?m), ^ and $ match only at the ends of the whole text.
// Patterns and texts are meant to be well-formed UTF-8; in other bytes the rewriter and the word
// boundaries read each maximal invalid subpart as one U+FFFD (base/utf8.h), no word character.
//
// This header is the engine; the pattern rewriter (rewrite.h) and the boundary-marked text
// (marked_text.h) are the parts below it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace vesk {

// A half-open byte range [start, end) into the searched text.
struct Span {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const Span&) const = default;
};

// One compiled pattern. The matching methods are const and may be called on one Regex from
// several threads at once; construction, move and assignment need the object to themselves.
class Regex {
 public:
  // Compiles `pattern` (after the rewrite). Check ok(); error() holds RE2's message.
  explicit Regex(std::string_view pattern);
  // The same for a pattern from outside: one whose compiled program would not fit in
  // `max_program_mem` bytes fails with RE2's "pattern too large" message, at no more than the
  // cost of compiling that much. A pattern that fits is compiled with the usual memory, so its
  // matching is not starved.
  Regex(std::string_view pattern, int64_t max_program_mem);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // What the bounded constructor says of `pattern`, without keeping anything compiled: its error
  // (empty when the pattern compiles) and the size of its program in RE2 instructions (the form
  // with the full Unicode classes and without \b and \B, the largest form a RegexSet holds).
  struct Check {
    std::string error;
    int64_t program_size = 0;
  };
  static Check check(std::string_view pattern, int64_t max_program_mem);

  bool ok() const;
  const std::string& error() const { return error_; }
  const std::string& pattern() const { return pattern_; }

  // Whether a match exists anywhere in `text`.
  bool is_match(std::string_view text) const;
  // The leftmost match starting at or after byte `start` (anchors keep their meaning for the
  // whole text).
  std::optional<Span> find(std::string_view text, size_t start = 0) const;
  // The match that starts exactly at byte `start`, if any (the text before `start` still counts
  // for ^ and \b).
  std::optional<Span> match_at(std::string_view text, size_t start) const;
  // Like find, also filling `groups` (index 0 is the whole match; unmatched groups are nullopt).
  bool find_groups(std::string_view text, size_t start,
                   std::vector<std::optional<Span>>& groups) const;
  // Calls `fn` for each non-overlapping match from left to right, each search resuming where the
  // previous match ended (one character further after an empty match); an empty match right
  // where the previous match ended is skipped. Returns the count.
  size_t for_each(std::string_view text, const std::function<void(Span)>& fn) const;
  size_t count(std::string_view text) const;
  // Replaces every match by `replacement`, taken literally.
  std::string replace_all(std::string_view text, std::string_view replacement) const;
  int group_count() const;

 private:
  friend class LazyRegex;
  friend struct RegexConfirm;
  // Compiles nothing until a search needs it, and does not check the pattern (ok() is true):
  // for fixed patterns known to be valid.
  struct Deferred {};
  Regex(std::string_view pattern, Deferred);

  struct Impl;
  struct Form;
  static constexpr size_t kNoPos = static_cast<size_t>(-1);
  // The leftmost-first match at or after `start` (exactly at `start` when `anchored`), with
  // `n` group spans (kNoPos for a group that did not take part). With n == 0 only whether there
  // is a match: any match then answers, not only the leftmost-first one.
  bool search(std::string_view text, size_t start, bool anchored, Span* groups, int n) const;
  // The same with the form of the pattern already chosen for `text`.
  bool search(const Form& form, std::string_view text, size_t start, bool anchored,
              Span* groups, int n) const;

  std::string pattern_;
  std::string error_;
  std::unique_ptr<Impl> impl_;
};

// A fixed pattern compiled on first use, behind a thread-safe one-time initialisation, and kept
// until the process ends; get() and matching through it are safe from any thread. Meant for
// namespace-scope constants:
//   constinit LazyRegex kUrlWholeRe{R"((?i)^https?://\S+$)"};
class LazyRegex {
 public:
  constexpr explicit LazyRegex(const char* pattern) : pattern_(pattern) {}
  LazyRegex(const LazyRegex&) = delete;
  LazyRegex& operator=(const LazyRegex&) = delete;

  const Regex& get() const;
  const Regex* operator->() const { return &get(); }
  const char* pattern() const { return pattern_; }

 private:
  const char* pattern_;
  mutable std::once_flag once_;
  mutable Regex* re_ = nullptr;  // never freed: lives for the process
};

// Several fixed patterns screened in one pass over a text: which of them match somewhere in it.
// One automaton runs over the text once, however many patterns there are, so callers test a
// long text against dozens of patterns for about the price of one search (a pattern with \b or
// \B is screened without them, and a hit is confirmed with its own search). The answer for each
// pattern is exactly `is_match` of that pattern; when the engine runs out of its memory budget
// on some text, every pattern is reported as possibly matching, so a caller that confirms with
// the single patterns stays correct. screen() is const and may run from several threads at once.
class RegexSet {
 public:
  // Compiles the patterns (after the rewrite), indexed in the given order.
  explicit RegexSet(std::span<const char* const> patterns);
  // The same for patterns from outside, each checked beforehand (Regex::check; one that does not
  // compile never matches). Nothing is compiled until a screen needs it, and nothing is kept for
  // a single pattern: a hit of a pattern with \b or \B is confirmed by a search compiled for that
  // screen alone, and when the engine cannot decide, each pattern is searched on its own the
  // same way, so every screen is exact. What stays compiled is the sets, one for each range of
  // text met (see TextRange in rewrite.h), each no larger than the patterns' programs together
  // and, with what it learns while matching, within `max_mem` bytes (a set that does not fit
  // leaves its texts to the single searches).
  RegexSet(std::span<const std::string> patterns, int64_t max_mem);
  ~RegexSet();
  RegexSet(const RegexSet&) = delete;
  RegexSet& operator=(const RegexSet&) = delete;

  bool ok() const { return ok_; }
  size_t size() const { return size_; }

  // One flag per pattern. `exact` is false when the flags are all true because the engine
  // could not decide (then each pattern must be tested on its own).
  struct Screen {
    std::vector<bool> hit;
    bool exact = true;
    bool operator[](size_t i) const { return hit[i]; }
  };
  Screen screen(std::string_view text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  size_t size_ = 0;
  bool ok_ = false;
};

}  // namespace vesk
