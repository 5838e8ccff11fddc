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
// A MarkedText owns its copy of the stretch (the only memory it holds); its const methods may be called from any thread.
// free_marker_variant only reads the text.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vesk::regex::detail {

// The text from `from` to `limit` (and the character before `from`, as context), with
// `copies` markers at each word boundary (and, when `inner`, at every other character edge
// too). When `limit` is short of the end, the cut marker follows the markers at `limit`.
class MarkedText {
 public:
  MarkedText(std::string_view text, size_t from, size_t limit, int variant, bool inner,
             int copies);

  std::string_view str() const { return s_; }

  // Offset in the marked text of `from` (before its markers).
  size_t start() const { return from_ - base_; }

  // Maps marked offsets `ys` to text positions, in place; an offset among (or inside) the
  // markers of a position gives that position. One pass over the marked text up to the largest
  // offset: the markers are counted, not kept (a list of them would cost more than the marked
  // text itself).
  void to_text(std::span<size_t> ys) const;
  size_t to_text(size_t y) const {
    to_text(std::span<size_t>(&y, 1));
    return y;
  }

 private:
  size_t from_;
  size_t base_ = 0;
  unsigned char first_marker_last_byte_;  // the last byte of the variant's boundary marker
  std::string s_;
};

// The first marker variant whose noncharacters do not occur in text[from:limit], or -1.
int free_marker_variant(std::string_view text, size_t from, size_t limit);

}  // namespace vesk::regex::detail
