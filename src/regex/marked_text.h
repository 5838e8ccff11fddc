// The boundary-marked text: a stretch of a text with marker characters at its word boundaries,
// which the marked forms of a pattern (see rewrite.h) read as RE2 characters in place of \b
// and \B.
//
// Marker characters are Unicode noncharacters that do not occur in the stretch (one of
// kMarkerVariants sets of three, see rewrite.h). They go at every word boundary and, for
// patterns with \B, other markers at every other character edge, as many at each place as the
// pattern has \b and \B (at most four); a stretch cut short of the text's end ends in the cut
// marker. In the marked form \b consumes one boundary marker, \B one non-boundary marker, and
// every character item first consumes the markers in front of it (it must, since no character
// item matches a marker), and so does $; so each match of the pattern on the text corresponds
// to exactly one match on the marked text. Word characters are those of \w (the word table of
// rewrite.h).
//
// A MarkedText owns its copy of the stretch; its const methods may be called from any thread.
// free_marker_variant only reads the text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::regex::detail {

// The text from `from` to `limit` (and the character before `from`, as context), with
// `copies` markers at each word boundary (and, when `inner`, at every other character edge
// too). When `limit` is short of the end, the cut marker follows the markers at `limit`.
class MarkedText {
 public:
  MarkedText(std::string_view text, size_t from, size_t limit, int variant, bool inner,
             int copies);

  std::string_view str() const { return s_; }

  // Offset in the marked text of text position `x` (before its markers).
  size_t to_marked(size_t x) const {
    size_t k = static_cast<size_t>(std::lower_bound(marks_.begin(), marks_.end(), x) - marks_.begin());
    return x - base_ + width_ * k;
  }

  // Text position of marked offset `y` (an offset among the markers of a position gives that
  // position).
  size_t to_text(size_t y) const {
    // The markers of position k start at marks_[k] - base_ + width_ * k; count those that start
    // before y.
    size_t lo = 0;
    size_t hi = marks_.size();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (marks_[mid] - base_ + width_ * mid < y) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0 && y < marks_[lo - 1] - base_ + width_ * lo) return marks_[lo - 1];
    return base_ + y - width_ * lo;
  }

 private:
  size_t width_;
  size_t base_ = 0;
  std::string s_;
  std::vector<size_t> marks_;  // text positions that carry a marker
};

// The first marker variant whose noncharacters do not occur in text[from:limit], or -1.
int free_marker_variant(std::string_view text, size_t from, size_t limit);

}  // namespace vesk::regex::detail
