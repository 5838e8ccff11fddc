/*
 * Runs many patterns over a text in one pass and uses the answers to skip single searches.
 * PatternScreen keeps its pattern pointers and its compiled set in the same order, so an index
 * found in one is valid in the other. Screened asks known() first and runs the single pattern only
 * where that answer is not enough.
 */
#include "text/screen.h"

#include <cstdlib>

#include "text/patterns.h"

namespace vesk {

std::vector<const char*> PatternScreen::texts(std::initializer_list<const LazyRegex*> patterns) {
  std::vector<const char*> out;
  for (const LazyRegex* re : patterns) out.push_back(re->pattern());
  return out;
}

PatternScreen::PatternScreen(std::initializer_list<const LazyRegex*> patterns)
    : patterns_(patterns), set_(texts(patterns)) {
  // The patterns are fixed; one that does not compile is a programming error.
  if (!set_.ok()) std::abort();
}

int PatternScreen::index_of(const LazyRegex& re) const {
  for (size_t i = 0; i < patterns_.size(); ++i) {
    // Compared by address: another LazyRegex with the same pattern text counts as not screened.
    if (patterns_[i] == &re) return static_cast<int>(i);
  }
  return -1;
}

int Screened::known(const LazyRegex& re) const {
  if (!result_.exact) return -1;
  int i = screen_->index_of(re);
  if (i < 0) return -1;
  return result_[static_cast<size_t>(i)] ? 1 : 0;
}

bool Screened::match(const LazyRegex& re) const {
  int k = known(re);
  return k < 0 ? re->is_match(text_) : k == 1;
}

size_t Screened::count(const LazyRegex& re) const {
  // Only a sure 0 skips the search, as 1 tells that there are matches but not how many.
  return known(re) == 0 ? 0 : re->count(text_);
}

std::optional<Span> Screened::find(const LazyRegex& re, size_t pos) const {
  if (known(re) == 0) return std::nullopt;
  return re->find(text_, pos);
}

const PatternScreen& text_pattern_screen() {
  static const PatternScreen screen{
      &kUpsTrackingRe, &kUspsTrackingRe, &kTrackingPhraseRe, &kOtpPhraseRe,
      &kJwtRe, &kMdHeadingRe, &kMdLinkRe, &kMdBulletRe,
      &kCodeKeywordRe, &kCodeLineEndRe, &kCodeOperatorRe, &kIniSectionLineRe,
      &kLogLevelRe, &kStackTraceRe, &kKeyLineRe, &kProseColonLineRe,
      &kIsoTimestampLineRe, &kSyslogLineRe, &kCheckboxLineRe, &kTodoLineRe,
      &kHttpUrlInTextRe, &kAnySchemeUrlRe, &kPhoneInTextRe, &kIbanInTextRe,
      &kCardInTextRe,
  };
  return screen;
}

}  // namespace vesk
