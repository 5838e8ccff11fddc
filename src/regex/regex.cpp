#include "regex/regex.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>

#include "base/utf8.h"
#include "regex/marked_text.h"
#include "regex/rewrite.h"

namespace vesk {

using namespace regex::detail;

// Texts up to this size are searched with the form of the pattern for their range of characters
// (see TextRange). (Longer ones take the full form, which costs the same to run; the bound keeps
// the test of the text cheap next to the search.)
constexpr size_t kAsciiFormMaxText = 4096;
// Searches that test their text once use the ASCII form for ASCII texts up to this size. (Past
// it, the searches outweigh the compilation of the full form.)
constexpr size_t kWholeTextTestMax = 65536;

// A compiled form of a pattern (null when it does not compile) and the range of text it is for.
struct Regex::Form {
  const RE2* re = nullptr;
  TextRange range = TextRange::kOther;
};

struct Regex::Impl {
  // The pattern itself when it has no \b or \B; otherwise its relaxed form, with the classes
  // for each range of text (see TextRange): forms[kOther] has the full Unicode classes, the
  // others only the members among the characters such text holds (the same matches there, from
  // much smaller programs). Each is compiled on first use.
  std::array<std::once_flag, kTextRanges> form_once;
  std::array<std::unique_ptr<RE2>, kTextRanges> forms;
  std::atomic<bool> full_ready{false};  // forms[kOther] is compiled
  int boundary = 0;  // 1: uses \b, 2: uses \B
  int copies = 1;    // markers per marked position
  // The marked forms, compiled on first use, for each range of text (their classes cut down
  // to it as the base forms' are), each marker variant k, a whole or a cut-off text.
  static constexpr size_t kMarkedForms = kTextRanges * 2 * kMarkerVariants;
  std::array<std::once_flag, kMarkedForms> once;
  std::array<std::unique_ptr<RE2>, kMarkedForms> marked;

  const RE2& compiled(std::string_view pattern, TextRange range) {
    const size_t i = static_cast<size_t>(range);
    std::call_once(form_once[i], [&] {
      forms[i] = std::make_unique<RE2>(rewrite_classes(pattern, range), regex_options());
      if (range == TextRange::kOther) full_ready.store(true, std::memory_order_release);
    });
    return *forms[i];
  }

  const RE2& full(std::string_view pattern) { return compiled(pattern, TextRange::kOther); }

  // The form to search `text` with (null when it does not compile), and the range of text it
  // is for.
  Form base(std::string_view pattern, std::string_view text) {
    return form(pattern, text.size() > kAsciiFormMaxText ? TextRange::kOther : text_range(text));
  }

  // The same for a caller that tests the text once for all its searches in it (or for one
  // search of all of it): a text up to kWholeTextTestMax is then still told ASCII or not, the
  // test that stops at the first other character, until the full form exists (the test would
  // then only save the compilation it was there to save).
  Form whole_text_base(std::string_view pattern, std::string_view text) {
    if (text.size() <= kAsciiFormMaxText) return form(pattern, text_range(text));
    if (text.size() > kWholeTextTestMax || full_ready.load(std::memory_order_acquire)) {
      return form(pattern, TextRange::kOther);
    }
    return form(pattern, text_range(text, true));
  }

  Form form(std::string_view pattern, TextRange range) {
    const RE2& r = compiled(pattern, range);
    return {r.ok() ? &r : nullptr, range};
  }

  // The marked form for text of `range` with marker variant `k`, compiled or not.
  const RE2& marked_form(std::string_view pattern, int k, bool cut,
                         TextRange range = TextRange::kOther) {
    size_t i = (static_cast<size_t>(range) * kMarkerVariants + static_cast<size_t>(k)) * 2 +
               (cut ? 1 : 0);
    std::call_once(once[i], [&] {
      marked[i] = std::make_unique<RE2>(rewrite_marked(pattern, k, cut, range), regex_options());
    });
    return *marked[i];
  }

  // The same, null when it does not compile.
  const RE2* variant(std::string_view pattern, int k, bool cut,
                     TextRange range = TextRange::kOther) {
    const RE2& re = marked_form(pattern, k, cut, range);
    return re.ok() ? &re : nullptr;
  }
};

Regex::Regex(std::string_view pattern) : Regex(pattern, Deferred{}) {
  const RE2& re = impl_->full(pattern_);
  if (re.ok() && impl_->boundary) {
    const RE2& marked = impl_->marked_form(pattern_, 0, false);
    if (!marked.ok()) error_ = marked.error();
  } else if (!re.ok()) {
    // Report the error in the pattern's own words when RE2 refuses the pattern as written.
    RE2 raw(pattern, regex_options());
    error_ = raw.ok() ? re.error() : raw.error();
  }
}

Regex::Regex(std::string_view pattern, Deferred)
    : pattern_(pattern), impl_(std::make_unique<Impl>()) {
  int count = 0;
  impl_->boundary = boundary_use(pattern, &count);
  impl_->copies = std::clamp(count, 1, 4);
}

namespace {

// The full form of a pattern compiled within `max_program_mem`: a compile that stops as soon as
// the program outgrows the bound.
std::unique_ptr<RE2> bounded_full_form(std::string_view pattern, int64_t max_program_mem) {
  RE2::Options bounded = regex_options();
  bounded.set_max_mem(max_program_mem);
  return std::make_unique<RE2>(rewrite_unicode_classes(pattern), bounded);
}

}  // namespace

Regex::Regex(std::string_view pattern, int64_t max_program_mem) {
  // A pattern that fits is then compiled as usual, with the usual memory for matching.
  const std::unique_ptr<RE2> probe = bounded_full_form(pattern, max_program_mem);
  if (!probe->ok()) {
    error_ = probe->error();
    return;
  }
  *this = Regex(pattern);
}

Regex::Check Regex::check(std::string_view pattern, int64_t max_program_mem) {
  // The same verdicts as the bounded constructor: the bounded form, then (as the unbounded
  // constructor does) the marked form of a pattern with \b or \B. The full form needs no
  // second compile: with more memory it compiles whenever the bounded one did.
  const std::unique_ptr<RE2> probe = bounded_full_form(pattern, max_program_mem);
  if (!probe->ok()) return {probe->error(), 0};
  if (boundary_use(pattern)) {
    const RE2 marked(rewrite_marked(pattern, 0, false, TextRange::kOther), regex_options());
    if (!marked.ok()) return {marked.error(), 0};
  }
  return {"", probe->ProgramSize()};
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::ok() const { return impl_ && error_.empty(); }

// The rewrites add no capturing groups: the ASCII form (the cheaper one to compile) counts them.
int Regex::group_count() const {
  return ok() ? std::max(impl_->compiled(pattern_, TextRange::kAscii).NumberOfCapturingGroups(), 0)
              : 0;
}

namespace {

// The spans of the `n` groups in `m` (matched on `s`), with `to_text` mapping offsets in `s` to
// text positions, in place.
void to_spans(const std::vector<re2::StringPiece>& m, int n, std::string_view s,
              const std::function<void(std::span<size_t>)>& to_text, Span* groups, size_t none) {
  std::vector<size_t> ends;
  for (int g = 0; g < n; ++g) {
    const re2::StringPiece& sp = m[static_cast<size_t>(g)];
    if (sp.data() == nullptr) continue;
    const size_t b = static_cast<size_t>(sp.data() - s.data());
    ends.push_back(b);
    ends.push_back(b + sp.size());
  }
  to_text(ends);
  size_t next = 0;
  for (int g = 0; g < n; ++g) {
    if (m[static_cast<size_t>(g)].data() == nullptr) {
      groups[g] = Span{none, none};
      continue;
    }
    groups[g] = Span{ends[next], ends[next + 1]};
    next += 2;
  }
}

}  // namespace

bool Regex::search(std::string_view text, size_t start, bool anchored, Span* groups,
                   int n) const {
  if (!ok() || start > text.size()) return false;
  return search(impl_->base(pattern_, text), text, start, anchored, groups, n);
}

bool Regex::search(const Form& form, std::string_view text, size_t start, bool anchored,
                   Span* groups, int n) const {
  const RE2* base = form.re;
  if (!ok() || start > text.size() || base == nullptr) return false;
  std::vector<re2::StringPiece> m(static_cast<size_t>(std::max(n, 1)));
  RE2::Anchor anchor = anchored ? RE2::ANCHOR_START : RE2::UNANCHORED;
  auto same = [](std::span<size_t>) {};
  if (!impl_->boundary) {
    if (!base->Match(text, start, text.size(), anchor, m.data(), n)) return false;
    to_spans(m, n, text, same, groups, kNoPos);
    return true;
  }
  // The relaxed form matches wherever the pattern does: no match there, none at all; else the
  // pattern's match starts no earlier than the relaxed one.
  size_t from = start;
  if (!base->Match(text, start, text.size(), anchor, m.data(), 1)) return false;
  if (!anchored) from = static_cast<size_t>(m[0].data() - text.data());
  // Mark a stretch of the text from `from` on, growing it until the match (or its absence)
  // no longer depends on the text after the cut.
  bool skip_ahead = true;
  for (size_t window = 64;; window *= 4) {
    const size_t limit = utf8::boundary_at_or_after(
        text, text.size() - from <= window ? text.size() : from + window);
    bool cut = limit < text.size();
    int k = free_marker_variant(text, from, limit);
    const RE2* re = k < 0 ? nullptr : impl_->variant(pattern_, k, cut, form.range);
    if (re == nullptr && cut) {
      // The form for a cut-off text is too large for RE2: mark the whole rest of the text.
      window = text.size();
      continue;
    }
    if (re == nullptr) {
      // Every marker occurs in the text: the relaxed form answers.
      if (!base->Match(text, start, text.size(), anchor, m.data(), n)) return false;
      to_spans(m, n, text, same, groups, kNoPos);
      return true;
    }
    MarkedText marked(text, from, limit, k, impl_->boundary == 2, impl_->copies);
    std::string_view s = marked.str();
    if (!re->Match(s, marked.start(), s.size(), anchor, m.data(), std::max(n, 1))) {
      return false;
    }
    if (cut && m[0].data() + m[0].size() == s.data() + s.size()) {
      // A caller that asks only whether there is a match is answered by any match that lies
      // wholly inside the stretch: the form for a whole text finds one there, as it cannot take
      // the cut marker. (A greedy pattern such as \ba\b.+\bb\b would otherwise grow the
      // stretch to the end of the text, for a match whose end does not matter.)
      const RE2* whole = n == 0 ? impl_->variant(pattern_, k, false, form.range) : nullptr;
      if (whole != nullptr &&
          whole->Match(s, marked.start(), s.size(), anchor, nullptr, 0)) {
        return true;
      }
      // This way through the pattern read past the cut. No match starts before it: grow the
      // stretch from its start.
      if (anchored) continue;
      size_t cut_start = marked.to_text(static_cast<size_t>(m[0].data() - s.data()));
      if (!skip_ahead) {
        from = cut_start;
        continue;
      }
      // Often no match of the relaxed form starts there either (a word that only looked like
      // a hit, then none for a long way): the next place where one can start is found by the
      // relaxed form alone, and the stretch starts small again from there once that skipped
      // at least half of it (otherwise it grows, so the marking stays linear). A long relaxed
      // match costs as much to find as it is long and tells little: after one, the stretch
      // only grows.
      if (!base->Match(text, cut_start, text.size(), anchor, m.data(), 1)) return false;
      size_t next = static_cast<size_t>(m[0].data() - text.data());
      if (m[0].size() > window) skip_ahead = false;
      if (next - from >= window / 2) window = 16;  // 64 after the loop's step
      from = next;
      continue;
    }
    to_spans(m, n, s, [&](std::span<size_t> ys) { marked.to_text(ys); }, groups, kNoPos);
    return true;
  }
}

bool Regex::is_match(std::string_view text) const {
  if (!ok()) return false;
  const Form base = impl_->whole_text_base(pattern_, text);
  if (!impl_->boundary) {
    return base.re != nullptr &&
           base.re->Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0);
  }
  return search(base, text, 0, false, nullptr, 0);
}

std::optional<Span> Regex::find(std::string_view text, size_t start) const {
  Span g;
  if (!search(text, start, false, &g, 1)) return std::nullopt;
  return g;
}

std::optional<Span> Regex::match_at(std::string_view text, size_t start) const {
  Span g;
  if (!search(text, start, true, &g, 1)) return std::nullopt;
  return g;
}

bool Regex::find_groups(std::string_view text, size_t start,
                        std::vector<std::optional<Span>>& groups) const {
  groups.clear();
  if (!ok()) return false;
  int n = 1 + group_count();
  std::vector<Span> g(static_cast<size_t>(n));
  if (!search(text, start, false, g.data(), n)) return false;
  groups.resize(g.size());
  for (size_t k = 0; k < g.size(); ++k) {
    if (g[k].start != kNoPos) groups[k] = g[k];
  }
  return true;
}

size_t Regex::for_each(std::string_view text, const std::function<void(Span)>& fn) const {
  if (!ok()) return 0;
  // The text is tested once for all the searches.
  const Form base = impl_->whole_text_base(pattern_, text);
  size_t n = 0;
  std::optional<size_t> last_end;
  size_t pos = 0;
  Span m;
  while (pos <= text.size() && search(base, text, pos, false, &m, 1)) {
    bool empty = m.start == m.end;
    // An empty match right where the previous match ended is not reported.
    if (!empty || last_end != m.end) {
      ++n;
      if (fn) fn(m);
      last_end = m.end;
    }
    if (!empty) {
      pos = m.end;
    } else if (m.end >= text.size()) {
      break;
    } else {
      pos = m.end + utf8::decode(text, m.end).len;  // one character further
    }
  }
  return n;
}

size_t Regex::count(std::string_view text) const { return for_each(text, nullptr); }

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
  std::string out;
  size_t last = 0;
  for_each(text, [&](Span m) {
    out.append(text.substr(last, m.start - last));
    out.append(replacement);
    last = m.end;
  });
  out.append(text.substr(last));
  return out;
}

const Regex& LazyRegex::get() const {
  std::call_once(once_, [this] { re_ = new Regex(pattern_, Regex::Deferred{}); });
  return *re_;
}

// A pattern with \b or \B, compiled on its first hit in the set.
struct RegexConfirm {
  std::string pattern;
  std::once_flag once;
  std::unique_ptr<Regex> re;

  bool is_match(std::string_view text) {
    std::call_once(once, [this] { re.reset(new Regex(pattern, Regex::Deferred{})); });
    return re->is_match(text);
  }

  // The same with the forms compiled for this one search and freed after it.
  static bool is_match_once(std::string_view pattern, std::string_view text) {
    return Regex(pattern, Regex::Deferred{}).is_match(text);
  }
};

namespace {

// One RE2 set over the patterns, built and compiled on first use.
struct LazySet {
  std::once_flag once;
  std::unique_ptr<RE2::Set> set;
  bool ok = false;

  // The set of the patterns' forms for text of `range`, within `max_mem` (program and matching
  // memory together).
  const RE2::Set* get(const std::vector<std::string>& patterns, TextRange range,
                      int64_t max_mem) {
    std::call_once(once, [&] {
      RE2::Options options = regex_options();
      options.set_max_mem(max_mem);
      set = std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
      ok = true;
      for (const std::string& p : patterns) {
        if (set->Add(rewrite_classes(p, range), nullptr) < 0) ok = false;
      }
      if (ok) ok = set->Compile();
    });
    return ok ? set.get() : nullptr;
  }
};

}  // namespace

// Texts up to this size are screened with the sets for their range of characters (longer ones
// only when they are ASCII, see screen()).
constexpr size_t kNearAsciiSetMaxText = 65536;

struct RegexSet::Impl {
  // A text is screened with the patterns' forms for its range of characters (see TextRange):
  // the same answers, from sets that are far cheaper to build than the full ones. Each set is
  // built on first use.
  std::vector<std::string> patterns;
  std::array<LazySet, kTextRanges> sets;  // one for each range of text (see TextRange)
  // Patterns with \b or \B enter the sets in their relaxed form; a hit is confirmed with these.
  std::vector<std::unique_ptr<RegexConfirm>> confirm;
  // Patterns from outside: which of them have \b or \B (their hits are confirmed by a search
  // compiled for it alone, in place of `confirm`).
  bool outside = false;
  std::vector<bool> boundary;
  int64_t max_mem = regex_options().max_mem();  // of each set

  // Exactly `is_match` of pattern i.
  bool confirmed(size_t i, std::string_view text) const {
    if (!outside) return !confirm[i] || confirm[i]->is_match(text);
    return !boundary[i] || RegexConfirm::is_match_once(patterns[i], text);
  }
};

RegexSet::RegexSet(std::span<const char* const> patterns)
    : impl_(std::make_unique<Impl>()), size_(patterns.size()) {
  for (const char* p : patterns) {
    impl_->patterns.emplace_back(p);
    std::unique_ptr<RegexConfirm> c;
    if (boundary_use(p)) {
      c = std::make_unique<RegexConfirm>();
      c->pattern = p;
    }
    impl_->confirm.push_back(std::move(c));
  }
  // The ASCII forms are cheap to compile and fail exactly when the full forms' syntax does.
  ok_ = impl_->sets[0].get(impl_->patterns, TextRange::kAscii, impl_->max_mem) != nullptr;
}

RegexSet::RegexSet(std::span<const std::string> patterns, int64_t max_mem)
    : impl_(std::make_unique<Impl>()), size_(patterns.size()), ok_(true) {
  impl_->outside = true;
  impl_->max_mem = max_mem;
  impl_->patterns.assign(patterns.begin(), patterns.end());
  for (const std::string& p : patterns) impl_->boundary.push_back(boundary_use(p) != 0);
}

RegexSet::~RegexSet() = default;

RegexSet::Screen RegexSet::screen(std::string_view text) const {
  Screen out;
  out.hit.assign(size_, false);
  std::vector<int> found;
  RE2::Set::ErrorInfo info{};
  // A long text pays for its screening and searches more than for a set's compilation: it is
  // only told ASCII or not, the test that stops at the first other character.
  const TextRange range = text_range(text, text.size() > kNearAsciiSetMaxText);
  const RE2::Set* set =
      ok_ ? impl_->sets[static_cast<size_t>(range)].get(impl_->patterns, range, impl_->max_mem)
          : nullptr;
  if (set != nullptr && set->Match(text, &found, &info)) {
    for (int i : found) {
      out.hit[static_cast<size_t>(i)] = impl_->confirmed(static_cast<size_t>(i), text);
    }
  } else if (set == nullptr || info.kind != RE2::Set::kNoError) {
    if (impl_->outside) {
      for (size_t i = 0; i < size_; ++i) {
        out.hit[i] = RegexConfirm::is_match_once(impl_->patterns[i], text);
      }
    } else {
      out.hit.assign(size_, true);
      out.exact = false;
    }
  }
  return out;
}

}  // namespace vesk

