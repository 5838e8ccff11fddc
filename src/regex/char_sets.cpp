#include "regex/char_sets.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/thread_annotations.h"
#include "base/utf8.h"
#include "regex/rewrite.h"

namespace vesk::regex::detail {
namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kPlane = 0x10000;

// The UTF-8 length of code point `c` (surrogates take three bytes, as their encoding would).
size_t encoded_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Where code point `c` starts in the text of its plane (see plane_text).
size_t offset_in_plane(char32_t c) {
  if (c >= kPlane) return (c % kPlane) * 4;
  if (c < 0x80) return c;
  if (c < 0x800) return 0x80 + (c - 0x80) * 2;
  return 0x80 + 2 * (0x800 - 0x80) + (c - 0x800) * 3;
}

// The code points of the plane that starts at `first`, each in turn, in UTF-8 (surrogates
// written as their three bytes would be, so RE2 reads them as it reads its own ranges).
void plane_text(char32_t first, std::string& text) {
  text.clear();
  for (char32_t c = first; c < first + kPlane; ++c) utf8::append_code_point(text, c);
}

// Adds the members of `runs` (a class, repeated) among lo..hi, whose text starts at `text`:
// none when no member is there, all when every one is, else those of each half. Each test is
// one pass of RE2's automaton over the range's text, without submatches.
void read_range(const RE2& runs, std::string_view text, char32_t lo, char32_t hi,
                icu::UnicodeSet& set) {
  const size_t from = offset_in_plane(lo), to = offset_in_plane(hi) + encoded_length(hi);
  const re2::StringPiece range(text.data() + from, to - from);
  if (!runs.Match(range, 0, range.size(), RE2::UNANCHORED, nullptr, 0)) return;
  if (runs.Match(range, 0, range.size(), RE2::ANCHOR_BOTH, nullptr, 0)) {
    set.add(static_cast<UChar32>(lo), static_cast<UChar32>(hi));
    return;
  }
  const char32_t mid = lo + (hi - lo) / 2;
  read_range(runs, text, lo, mid, set);
  read_range(runs, text, mid + 1, hi, set);
}

// Reads the members of `runs` (a class, repeated), plane by plane. Planes 4 to 13 are left out:
// no character there has ever been assigned, and RE2's classes hold assigned characters only
// (\p{Any}, the exception, never comes here).
icu::UnicodeSet read_members(const RE2& runs) {
  icu::UnicodeSet set;
  std::string text;
  for (char32_t first = 0; first <= kLastCodePoint; first += kPlane) {
    if (first >= 4 * kPlane && first < 14 * kPlane) continue;
    plane_text(first, text);
    read_range(runs, text, first, first + kPlane - 1, set);
  }
  return set;
}

// Characters with the same simple case folding: the groups RE2's (?i) matches as one.
struct CaseVariants {
  icu::UnicodeSet cased;                          // members of groups of two or more
  std::unordered_map<char32_t, uint32_t> group;   // member -> index into groups
  std::vector<std::vector<char32_t>> groups;

  CaseVariants() {
    std::map<char32_t, std::vector<char32_t>> by_folding;
    for (char32_t c = 0; c <= kLastCodePoint; ++c) {
      const auto folded = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
      if (folded != c) by_folding[folded].push_back(c);
    }
    for (auto& [folded, members] : by_folding) {
      members.push_back(folded);
      const auto index = static_cast<uint32_t>(groups.size());
      for (char32_t c : members) {
        group[c] = index;
        cased.add(static_cast<UChar32>(c));
      }
      groups.push_back(std::move(members));
    }
  }
};

const CaseVariants& case_variants() {
  static const CaseVariants variants;
  return variants;
}

void append_hex(std::string& out, UChar32 c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
  out += buf;
}

}  // namespace

const icu::UnicodeSet* class_members(const std::string& items) {
  // Sets once read live as long as the process: callers keep the pointers.
  struct Known {
    Mutex mutex;
    std::map<std::string, std::unique_ptr<const icu::UnicodeSet>, std::less<>> sets
        GUARDED_BY(mutex);
  };
  static Known known;
  {
    MutexLock lock(known.mutex);
    if (auto it = known.sets.find(items); it != known.sets.end()) return it->second.get();
  }
  const RE2 runs("[" + items + "]+", regex_options());
  if (!runs.ok()) return nullptr;
  auto set = std::make_unique<const icu::UnicodeSet>(read_members(runs));
  MutexLock lock(known.mutex);
  auto [it, added] = known.sets.emplace(items, std::move(set));
  return it->second.get();
}

void add_case_variants(icu::UnicodeSet& set) {
  const CaseVariants& variants = case_variants();
  icu::UnicodeSet members(set);
  members.retainAll(variants.cased);
  for (int32_t r = 0; r < members.getRangeCount(); ++r) {
    for (UChar32 c = members.getRangeStart(r); c <= members.getRangeEnd(r); ++c) {
      for (char32_t v : variants.groups[variants.group.at(static_cast<char32_t>(c))]) {
        set.add(static_cast<UChar32>(v));
      }
    }
  }
}

std::string flat_class(const icu::UnicodeSet& set) {
  if (set.getRangeCount() == 0) return "[^\\x{0}-\\x{10FFFF}]";
  std::string out = "[";
  for (int32_t r = 0; r < set.getRangeCount(); ++r) {
    const UChar32 lo = set.getRangeStart(r), hi = set.getRangeEnd(r);
    append_hex(out, lo);
    if (hi != lo) {
      out += '-';
      append_hex(out, hi);
    }
  }
  out += ']';
  return out;
}

}  // namespace vesk::regex::detail
