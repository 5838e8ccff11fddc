// Regular expressions on RE2: linear-time matching on outside text.
//
// Patterns are written in Perl style. Before compiling, the shorthand classes \d \D \s \S \w \W
// are rewritten to their Unicode meaning (RE2's are ASCII): \d is any decimal digit (Nd), \s the
// Unicode White_Space characters, \w letters, marks, decimal digits, letter numbers, connector
// punctuation and the two joiners. Inside a bracketed class \d \D \s \w are rewritten as well;
// \S and \W inside a class keep RE2's ASCII meaning. \b stays an ASCII word boundary.
//
// Matching is leftmost-first; without (?m), ^ and $ match only at the ends of the whole text.
#pragma once

#include <cstddef>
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

// The pattern with \d \D \s \S \w \W rewritten for RE2.
std::string rewrite_unicode_classes(std::string_view pattern);

// One compiled pattern. The matching methods are const and may be called on one Regex from
// several threads at once; construction, move and assignment need the object to themselves.
class Regex {
 public:
  // Compiles `pattern` (after the rewrite). Check ok(); error() holds RE2's message.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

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
  // previous match ended (one character further after an empty match). Returns the count.
  size_t for_each(std::string_view text, const std::function<void(Span)>& fn) const;
  size_t count(std::string_view text) const;
  // Replaces every match by `replacement`, taken literally.
  std::string replace_all(std::string_view text, std::string_view replacement) const;
  int group_count() const;

 private:
  std::string pattern_;
  std::string error_;
  std::unique_ptr<re2::RE2> re_;
};

// A fixed pattern compiled on first use, behind a thread-safe one-time initialisation, and kept
// until the process ends; get() and matching through it are safe from any thread. Meant for
// namespace-scope constants:
//   constinit LazyRegex URL_WHOLE_RE{R"((?i)^https?://\S+$)"};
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
// long text against dozens of patterns for about the price of one search. The answer for each
// pattern is exactly `is_match` of that pattern; when the engine runs out of its memory budget
// on some text, every pattern is reported as possibly matching, so a caller that confirms with
// the single patterns stays correct. screen() is const and may run from several threads at once.
class RegexSet {
 public:
  // Compiles the patterns (after the rewrite), indexed in the given order.
  explicit RegexSet(std::span<const char* const> patterns);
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
