#include "regex/char_sets.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "regex/rewrite.h"

namespace vesk::regex::detail {
namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kPlane = 0x10000;

// The code point at byte `offset` of the text that holds the code points of the plane starting
// at `first`, each in turn, in UTF-8 (surrogates written as their three bytes).
char32_t code_point_at(char32_t first, size_t offset) {
  if (first > 0) return first + static_cast<char32_t>(offset / 4);
  if (offset < 0x80) return static_cast<char32_t>(offset);
  offset -= 0x80;
  if (offset < 2 * (0x800 - 0x80)) return 0x80 + static_cast<char32_t>(offset / 2);
  offset -= 2 * (0x800 - 0x80);
  return 0x800 + static_cast<char32_t>(offset / 3);
}

void append_any(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Reads the members of `runs` (a class, repeated) plane by plane: each match is a run of
// consecutive code points.
icu::UnicodeSet read_members(const RE2& runs) {
  icu::UnicodeSet set;
  std::string text;
  for (char32_t first = 0; first <= kLastCodePoint; first += kPlane) {
    text.clear();
    for (char32_t c = first; c < first + kPlane; ++c) append_any(text, c);
    re2::StringPiece m;
    size_t pos = 0;
    while (pos < text.size() && runs.Match(text, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
      const size_t start = static_cast<size_t>(m.data() - text.data());
      pos = start + m.size();
      if (m.empty()) break;  // not a class: nothing to read
      set.add(static_cast<UChar32>(code_point_at(first, start)),
              static_cast<UChar32>(code_point_at(first, pos - 1)));
    }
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
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<const icu::UnicodeSet>, std::less<>> known;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = known.find(items); it != known.end()) return it->second.get();
  }
  const RE2 runs("[" + items + "]+", regex_options());
  if (!runs.ok()) return nullptr;
  auto set = std::make_unique<const icu::UnicodeSet>(read_members(runs));
  std::lock_guard<std::mutex> lock(mutex);
  auto [it, added] = known.emplace(items, std::move(set));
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
