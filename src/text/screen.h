// One-pass screening of a text against many of the fixed patterns.
//
// A long text would otherwise be searched once per pattern, and most patterns find nothing.
// A screen runs all its patterns together in one pass and answers, for each, whether it matches
// somewhere; only patterns that do are then searched on their own (for counts, spans and
// groups). Results are identical to searching with each pattern alone.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "regex/regex.h"

namespace vesk {

// The patterns of one screen, compiled together. Built once and shared: its methods are const and
// safe to call from several threads at once.
class PatternScreen {
 public:
  PatternScreen(std::initializer_list<const LazyRegex*> patterns);

  // The index of `re` in this screen, or -1.
  int index_of(const LazyRegex& re) const;
  RegexSet::Screen run(std::string_view text) const { return set_.screen(text); }

 private:
  static std::vector<const char*> texts(std::initializer_list<const LazyRegex*> patterns);
  std::vector<const LazyRegex*> patterns_;
  RegexSet set_;
};

// A text together with the screen of it: searches with screened-out patterns cost nothing.
class Screened {
 public:
  Screened(const PatternScreen& screen, std::string_view text)
      : screen_(&screen), text_(text), result_(screen.run(text)) {}

  std::string_view text() const { return text_; }
  // Exactly `re->is_match(text())`.
  bool match(const LazyRegex& re) const;
  // Exactly `re->count(text())`.
  size_t count(const LazyRegex& re) const;
  // False only when `re` certainly finds nothing in the text.
  bool may_match(const LazyRegex& re) const { return known(re) != 0; }
  // Exactly `re->find(text(), pos)`.
  std::optional<Span> find(const LazyRegex& re, size_t pos = 0) const;

 private:
  // 1: matches, 0: does not, -1: unknown (not screened, or the screen could not decide).
  int known(const LazyRegex& re) const;

  const PatternScreen* screen_;
  std::string_view text_;
  RegexSet::Screen result_;
};

// The screen of the structural and mention patterns used by the rule votes and content tags.
const PatternScreen& text_pattern_screen();

}  // namespace vesk
