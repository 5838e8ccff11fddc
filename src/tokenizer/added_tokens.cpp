// Added tokens: leftmost-longest matching and the split of a text around the matches.
#include <unicode/uchar.h>

#include <algorithm>

#include "tokenizer/components.h"

namespace vesk::tokenizer::detail {

// Added tokens are stored in a byte trie whose nodes sit in one vector, with node 0 as the root
// and children named by position in that vector. Adding a string walks or grows the path for its
// bytes and marks the last node with the token's index. The split asks the trie for the longest
// match at each position and steps over what it finds. It then applies the token's word and
// white-space rules and emits the plain text since the last accepted token, followed by the token
// itself.
void TokenMatcher::add(std::string_view s, uint32_t index) {
  if (s.empty()) return;
  uint32_t node = 0;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    auto& next = nodes_[node].next;
    auto it = std::lower_bound(next.begin(), next.end(), std::make_pair(c, uint32_t{0}),
                               [](const auto& a, const auto& b) { return a.first < b.first; });
    if (it != next.end() && it->first == c) {
      node = it->second;
    } else {
      auto child = static_cast<uint32_t>(nodes_.size());
      // The insert has to come before nodes_ grows: `next` refers into a node, and emplace_back
      // may move them all.
      next.insert(it, {c, child});
      nodes_.emplace_back();
      node = child;
    }
  }
  // The first token added with a given content keeps it.
  if (nodes_[node].index < 0) nodes_[node].index = index;
}

std::pair<size_t, uint32_t> TokenMatcher::longest_at(std::string_view text, size_t pos) const {
  std::pair<size_t, uint32_t> best{0, 0};
  uint32_t node = 0;
  for (size_t i = pos; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    const auto& next = nodes_[node].next;
    auto it = std::lower_bound(next.begin(), next.end(), std::make_pair(c, uint32_t{0}),
                               [](const auto& a, const auto& b) { return a.first < b.first; });
    if (it == next.end() || it->first != c) break;
    node = it->second;
    // The walk goes on after a hit, so a longer token can still win. With "ab" and "abcd" added,
    // "abcx" reaches the node for "abc", which has no index, and the answer stays at length 2.
    if (nodes_[node].index >= 0) best = {i + 1 - pos, static_cast<uint32_t>(nodes_[node].index)};
  }
  return best;
}

namespace {

// A "word" character: alphabetic, a mark, a decimal digit, a connector or a joiner.
bool is_word_char(char32_t c) {
  // The joiners (ZWNJ and ZWJ) are format characters, so the category mask below would not catch
  // them.
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL))
    return true;
  int32_t mask = U_MASK(u_charType(c));
  return (mask & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

bool ends_with_word(std::string_view s) {
  if (s.empty()) return false;
  return is_word_char(utf8::decode_before(s, s.size()).cp);
}

bool starts_with_word(std::string_view s) {
  if (s.empty()) return false;
  return is_word_char(utf8::decode(s, 0).cp);
}

}  // namespace

void split_on_added(std::string_view text, const TokenMatcher& matcher,
                    const std::vector<AddedToken>& tokens, std::vector<Segment>& out) {
  auto push_text = [&](size_t b, size_t e) {
    if (e > b) out.push_back({std::string(text.substr(b, e - b)), std::nullopt});
  };
  if (matcher.empty()) {
    push_text(0, text.size());
    return;
  }
  size_t start_offset = 0, pos = 0;
  while (pos < text.size()) {
    auto [len, index] = matcher.longest_at(text, pos);
    if (len == 0) {
      ++pos;
      continue;
    }
    size_t start = pos, stop = pos + len;
    // The search resumes after the match even if the word rule rejects it. start_offset stays put
    // in that case, so the rejected bytes go out with the surrounding plain text.
    pos = stop;
    const AddedToken& tok = tokens[index];
    if (tok.single_word) {
      // Only the characters touching the match count, and the ends of the text pass as boundaries:
      // "cat" in "concat" is refused because of the "n" before it.
      bool start_space = start == 0 || !ends_with_word(text.substr(0, start));
      bool stop_space = stop == text.size() || !starts_with_word(text.substr(stop));
      if (!start_space || !stop_space) continue;
    }
    if (tok.lstrip) {
      size_t new_start = start;
      while (new_start > 0) {
        const utf8::Decoded d = utf8::decode_before(text, new_start);
        if (!uni::is_whitespace(d.cp)) break;
        new_start -= d.len;
      }
      // White space that an earlier token has already taken is not claimed again. In "a  <m>b", an
      // lstrip token "<m>" found at 3 moves its start back to 1, giving "a", "  <m>" and "b".
      start = std::max(new_start, start_offset);
    }
    if (tok.rstrip) {
      while (stop < text.size()) {
        const utf8::Decoded d = utf8::decode(text, stop);
        if (!uni::is_whitespace(d.cp)) break;
        stop += d.len;
      }
    }
    if (start_offset < start) push_text(start_offset, start);
    out.push_back({std::string(text.substr(start, stop > start ? stop - start : 0)), index});
    start_offset = stop;
  }
  if (start_offset < text.size()) push_text(start_offset, text.size());
}

}  // namespace vesk::tokenizer::detail
