#include "regex/marked_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/utf8.h"
#include "regex/rewrite.h"

namespace vesk::regex::detail {

MarkedText::MarkedText(std::string_view text, size_t from, size_t limit, int variant,
                       bool inner, int copies)
    : from_(from) {
  base_ = from > 0 ? utf8::boundary_at_or_before(text, from - 1) : from;
  const WordTable& words = word_table();
  char32_t first = kMarkerBase + 3 * static_cast<char32_t>(variant);
  first_marker_last_byte_ = static_cast<unsigned char>(0x80 | (first & 0x3F));
  std::string b_mark;
  std::string n_mark;
  for (int c = 0; c < copies; ++c) {
    utf8::append(b_mark, first);
    utf8::append(n_mark, first + 1);
  }
  s_.reserve((limit - base_) * 2 + 16);
  s_.append(text.substr(base_, from - base_));
  bool prev_word = false;
  if (from > base_) {
    prev_word = words.is_word(utf8::decode(text, base_).cp);
  }
  // Copies runs of characters between marked places in one piece.
  size_t copied = from;
  size_t i = from;
  for (;;) {
    bool next_word = false;
    size_t len = 1;
    if (i < text.size()) {
      unsigned char b = static_cast<unsigned char>(text[i]);
      if (b < 0x80) {
        next_word = words.is_word(b);
      } else {
        const utf8::Decoded d = utf8::decode(text, i);
        next_word = words.is_word(d.cp);
        len = d.len;
      }
    }
    if (next_word != prev_word || inner) {
      s_.append(text.substr(copied, i - copied));
      copied = i;
      s_ += next_word != prev_word ? b_mark : n_mark;
    }
    if (i >= limit) {
      s_.append(text.substr(copied, limit - copied));
      break;
    }
    i += len;
    prev_word = next_word;
  }
  if (limit < text.size()) utf8::append(s_, first + 2);
}

void MarkedText::to_text(std::span<size_t> ys) const {
  std::vector<size_t> order(ys.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ys[a] < ys[b]; });
  // Every marker is 3 bytes, "\xEF\xB7" and a last byte from the variant's three; the stretch
  // holds no other character of the variant.
  const unsigned char lo = first_marker_last_byte_;
  size_t at = 0;       // markers that start before `at` are counted
  size_t markers = 0;
  for (size_t k : order) {
    size_t y = ys[k];
    while (at < y) {
      const void* hit = memmem(s_.data() + at, s_.size() - at, "\xEF\xB7", 2);
      const size_t h = hit ? static_cast<size_t>(static_cast<const char*>(hit) - s_.data()) : s_.size();
      if (h >= y) {
        at = y;
        break;
      }
      const auto last = h + 2 < s_.size() ? static_cast<unsigned char>(s_[h + 2]) : 0;
      if (last >= lo && last < lo + 3) {
        if (h + 3 > y) {
          // Inside a marker (a pattern that matches single bytes, \C, can end there): the
          // position the marker belongs to.
          y = h;
          break;
        }
        ++markers;
        at = h + 3;
      } else {
        at = h + 2;
      }
    }
    ys[k] = base_ + y - 3 * markers;
  }
}

int free_marker_variant(std::string_view text, size_t from, size_t limit) {
  uint32_t used = 0;
  size_t i = from - std::min<size_t>(from, 4);  // the context character too
  while (i < limit) {
    const void* hit = memmem(text.data() + i, limit - i, "\xEF\xB7", 2);
    if (hit == nullptr) break;
    i = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    if (i + 2 < limit) {
      unsigned char t = static_cast<unsigned char>(text[i + 2]);
      if (t >= 0x90 && t < 0x90 + 3 * kMarkerVariants) used |= uint32_t{1} << ((t - 0x90) / 3);
    }
    i += 2;
  }
  for (int k = 0; k < kMarkerVariants; ++k) {
    if (!(used & (uint32_t{1} << k))) return k;
  }
  return -1;
}

}  // namespace vesk::regex::detail
