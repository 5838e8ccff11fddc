// The pattern rewriter: patterns in Perl style with Unicode \d \s \w \b, written as patterns that
// RE2 (whose classes and \b are ASCII) runs with that meaning.
//
// The classes \d \D \s \S \w \W, outside and inside bracketed classes, are written with their
// Unicode members (see regex.h for what they hold). A bracketed class that holds a complement
// (\D \S \W \P{..} [:^name:]) is computed as a set and written as one class of ranges
// (char_sets.h), so its form grows with its members, never with the product of its items'.
// A pattern becomes one of these forms:
// - rewrite_classes: the pattern itself, or, when it has \b or \B, its relaxed form without
//   them, which matches wherever the pattern does;
// - rewrite_marked: the form for the boundary-marked text (see marked_text.h), in which \b and
//   \B consume the markers the text carries at its character edges.
// Each form can be written for a range of text (TextRange): on text whose characters all lie in
// a few scripts, classes cut down to those characters give the same matches from programs a
// small fraction of the size. Word characters also come as a table (WordTable), read from RE2's
// own class so that the boundaries agree exactly with \w.
//
// All functions may be called from any thread. The word table and the cut-down classes are
// built on first use behind thread-safe initialisation and kept until the process ends; the
// forms are returned as strings the caller owns.
#pragma once

#include <re2/re2.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/thread_annotations.h"

namespace vesk {

// The pattern with \d \D \s \S \w \W rewritten for RE2, and \b \B left out when it has any
// (a form that matches wherever the pattern does).
std::string rewrite_unicode_classes(std::string_view pattern);

namespace regex::detail {

// The options every form is compiled with: UTF-8, no logging, 64 MiB.
RE2::Options regex_options();

// ---------------------------------------------------------------------------------------------
// Word characters, as a table read from RE2's own Unicode tables, so that the boundaries agree
// exactly with what \w matches. is_word may be called from any thread.

class WordTable {
 public:
  // Planes 4 to 13 are unassigned and 15 and 16 private use: word characters lie in planes 0 to
  // 3 and 14 only. Each block of 1024 code points is read on the first question about one of
  // its characters (the first block at once), so a text pays only for the scripts it uses.
  WordTable();

  bool is_word(char32_t c) const {
    // The first block never changes after construction: no synchronisation needed.
    if (c < kBlockSize) return (blocks_[0].bits[c >> 6] >> (c & 63)) & 1;
    return is_word_elsewhere(c);
  }

 private:
  bool is_word_elsewhere(char32_t c) const {
    const int b = block_of(c);
    if (b < 0) return false;
    const Block& block = blocks_[static_cast<size_t>(b)];
    if (!block.ready.load(std::memory_order_acquire)) fill(b);
    const char32_t i = c & (kBlockSize - 1);
    return (block.bits[i >> 6] >> (i & 63)) & 1;
  }

  static constexpr char32_t kBlockSize = 1024;
  static constexpr char32_t kLowEnd = 0x40000;                      // planes 0 to 3
  static constexpr char32_t kTagStart = 0xE0000, kTagEnd = 0xE1000;  // the start of plane 14
  static constexpr size_t kBlocks = (kLowEnd + (kTagEnd - kTagStart)) / kBlockSize;

  struct Block {
    std::atomic<bool> ready{false};
    std::array<uint64_t, kBlockSize / 64> bits{};
  };

  static int block_of(char32_t c) {
    if (c < kLowEnd) return static_cast<int>(c / kBlockSize);
    if (c >= kTagStart && c < kTagEnd) return static_cast<int>((kLowEnd + c - kTagStart) / kBlockSize);
    return -1;
  }

  // Reads which characters of block `b` are word characters: the block's characters (no
  // surrogates) as one text, taken in runs of word characters (each an anchored match of RE2's
  // class) and single other characters.
  void fill(int b) const EXCLUDES(fill_mutex_);

  RE2 word_;
  mutable Mutex fill_mutex_;
  // Written only by fill, under fill_mutex_. Not GUARDED_BY: a block's bits are read without the
  // lock once its `ready` flag, stored with release order after them, says they are complete.
  mutable std::array<Block, kBlocks> blocks_;
};

inline const WordTable& word_table() {
  static const WordTable table;
  return table;
}

// ---------------------------------------------------------------------------------------------
// Ranges of text. Patterns for a text whose characters all lie in a few ranges can write \d \s
// \w with their members in those ranges only: the same matches there, from programs a small
// fraction of the size of the full classes'. The ranges, each holding the one before it:
// - ASCII;
// - Latin: below U+0250 (Latin-1, Latin Extended-A and -B), U+2000 to U+20BF (general
//   punctuation, super- and subscripts, currency signs) and U+FE00 to U+FE0F (the variation
//   selectors that follow emoji);
// - near-ASCII: also everything below U+0800 (the Greek, Cyrillic, Armenian, Hebrew, Arabic and
//   Syriac scripts);
// - wide: also the Chinese, Japanese and Korean blocks (Hangul jamo and syllables, CJK symbols,
//   kana, the unified ideographs and their first extension, half- and full-width forms).
// Besides, any text may hold neutral characters, which none of \w \d \s matches (symbols,
// emoji, most punctuation, U+FFFD, unassigned code points): the cut-down classes leave them out
// and their complements take them in, exactly as the full classes do.

// The narrowest range that holds a text (well-formed UTF-8), or kOther.
enum class TextRange { kAscii, kLatin, kNearAscii, kWide, kOther };
constexpr size_t kTextRanges = 5;

// The range of `text`. `stop_at_non_ascii`: report kOther at the first character that is
// neither ASCII nor neutral.
TextRange text_range(std::string_view text, bool stop_at_non_ascii = false);

// ---------------------------------------------------------------------------------------------
// The forms.

// The noncharacters used as markers: variant k uses kMarkerBase + 3k (boundary),
// kMarkerBase + 3k + 1 (no boundary) and kMarkerBase + 3k + 2 (end of a cut-off text).
constexpr char32_t kMarkerBase = 0xFDD0;
constexpr int kMarkerVariants = 10;

// Whether the pattern uses \b or \B (an escaped backslash does not count); 2 when it uses \B.
// With `count`, the number of \b and \B in it.
int boundary_use(std::string_view p, int* count = nullptr);

// The pattern for RE2, with the classes for text of `range`: on such text the same matches as
// the full classes give, from a much smaller program (the Unicode classes are hundreds of ranges
// each). A pattern with \b or \B comes in its relaxed form.
std::string rewrite_classes(std::string_view pattern, TextRange range);

// The pattern for the marked text with marker variant `variant`, with the classes for text of
// `range`: every character item and $ first consume the markers in front of them, \b consumes
// one boundary marker, \B one non-boundary marker, and no character item matches a marker.
// With `cut`, the marked text may be cut off and end in the cut marker: any way through the
// pattern that would read past the cut succeeds, and shows by ending at the end of the text.
std::string rewrite_marked(std::string_view pattern, int variant, bool cut, TextRange range);

}  // namespace regex::detail
}  // namespace vesk
