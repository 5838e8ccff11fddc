#include "base/regex.h"

#include <re2/re2.h>
#include <re2/set.h>

namespace vesk {
namespace {

// The Unicode White_Space property, as RE2 class items.
constexpr std::string_view kSpaceItems =
    R"(\x{9}-\x{D}\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";
constexpr std::string_view kWordItems = R"(\p{L}\p{Nl}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D})";

RE2::Options regex_options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_log_errors(false);
  o.set_max_mem(int64_t{64} << 20);
  return o;
}

}  // namespace

std::string rewrite_unicode_classes(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      char e = p[i + 1];
      ++i;
      if (!in_class) {
        switch (e) {
          case 'd': out += R"(\p{Nd})"; continue;
          case 'D': out += R"(\P{Nd})"; continue;
          case 's': out += '['; out += kSpaceItems; out += ']'; continue;
          case 'S': out += "[^"; out += kSpaceItems; out += ']'; continue;
          case 'w': out += '['; out += kWordItems; out += ']'; continue;
          case 'W': out += "[^"; out += kWordItems; out += ']'; continue;
        }
      } else {
        switch (e) {
          case 'd': out += R"(\p{Nd})"; continue;
          case 'D': out += R"(\P{Nd})"; continue;
          case 's': out += kSpaceItems; continue;
          case 'w': out += kWordItems; continue;
        }
      }
      out += c;
      out += e;
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      // A ']' right after '[' or '[^' is a literal member.
      if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
      if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
      continue;
    }
    if (in_class && c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      // POSIX class such as [:alpha:] inside a bracket expression.
      size_t close = p.find(":]", i + 2);
      if (close != std::string_view::npos) {
        out.append(p.substr(i, close + 2 - i));
        i = close + 1;
        continue;
      }
    }
    if (in_class && c == ']') in_class = false;
    out += c;
  }
  return out;
}

Regex::Regex(std::string_view pattern) {
  std::string rewritten = rewrite_unicode_classes(pattern);
  re_ = std::make_unique<RE2>(rewritten, regex_options());
  if (!re_->ok()) error_ = re_->error();
}

Regex::Regex(std::string_view pattern, int64_t max_program_mem) {
  std::string rewritten = rewrite_unicode_classes(pattern);
  // A first compile within the bound stops as soon as the program outgrows it.
  RE2::Options bounded = regex_options();
  bounded.set_max_mem(max_program_mem);
  auto probe = std::make_unique<RE2>(rewritten, bounded);
  if (!probe->ok()) {
    error_ = probe->error();
    return;
  }
  re_ = std::make_unique<RE2>(rewritten, regex_options());
  if (!re_->ok()) error_ = re_->error();
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::ok() const { return re_ && re_->ok(); }

bool Regex::is_match(std::string_view text) const {
  if (!ok()) return false;
  return re_->Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

std::optional<Span> Regex::find(std::string_view text, size_t start) const {
  if (!ok() || start > text.size()) return std::nullopt;
  re2::StringPiece m;
  if (!re_->Match(text, start, text.size(), RE2::UNANCHORED, &m, 1)) return std::nullopt;
  size_t s = static_cast<size_t>(m.data() - text.data());
  return Span{s, s + m.size()};
}

std::optional<Span> Regex::match_at(std::string_view text, size_t start) const {
  if (!ok() || start > text.size()) return std::nullopt;
  re2::StringPiece m;
  if (!re_->Match(text, start, text.size(), RE2::ANCHOR_START, &m, 1)) return std::nullopt;
  size_t s = static_cast<size_t>(m.data() - text.data());
  return Span{s, s + m.size()};
}

bool Regex::find_groups(std::string_view text, size_t start,
                        std::vector<std::optional<Span>>& groups) const {
  groups.clear();
  if (!ok() || start > text.size()) return false;
  int n = 1 + re_->NumberOfCapturingGroups();
  std::vector<re2::StringPiece> m(static_cast<size_t>(n));
  if (!re_->Match(text, start, text.size(), RE2::UNANCHORED, m.data(), n)) return false;
  groups.resize(m.size());
  for (size_t k = 0; k < m.size(); ++k) {
    if (m[k].data() == nullptr) continue;
    size_t s = static_cast<size_t>(m[k].data() - text.data());
    groups[k] = Span{s, s + m[k].size()};
  }
  return true;
}

// Length of the UTF-8 sequence starting with byte `b` (1 for bytes that start none).
static size_t utf8_step(unsigned char b) {
  if (b >= 0xF0 && b <= 0xF4) return 4;
  if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
  if (b >= 0xC2) return 2;
  return 1;
}

size_t Regex::for_each(std::string_view text, const std::function<void(Span)>& fn) const {
  size_t n = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    std::optional<Span> m = find(text, pos);
    if (!m) break;
    ++n;
    if (fn) fn(*m);
    if (m->end > m->start) {
      pos = m->end;
    } else {
      if (m->end >= text.size()) break;
      pos = m->end + std::min(utf8_step(static_cast<unsigned char>(text[m->end])),
                              text.size() - m->end);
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
  std::call_once(once_, [this] { re_ = new Regex(pattern_); });
  return *re_;
}

struct RegexSet::Impl {
  explicit Impl(const RE2::Options& o) : set(o, RE2::UNANCHORED) {}
  RE2::Set set;
};

RegexSet::RegexSet(std::span<const char* const> patterns)
    : impl_(std::make_unique<Impl>(regex_options())), size_(patterns.size()) {
  ok_ = true;
  for (const char* p : patterns) {
    if (impl_->set.Add(rewrite_unicode_classes(p), nullptr) < 0) ok_ = false;
  }
  if (ok_) ok_ = impl_->set.Compile();
}

RegexSet::~RegexSet() = default;

RegexSet::Screen RegexSet::screen(std::string_view text) const {
  Screen out;
  out.hit.assign(size_, false);
  std::vector<int> found;
  RE2::Set::ErrorInfo info{};
  if (ok_ && impl_->set.Match(text, &found, &info)) {
    for (int i : found) out.hit[static_cast<size_t>(i)] = true;
  } else if (!ok_ || info.kind != RE2::Set::kNoError) {
    out.hit.assign(size_, true);
    out.exact = false;
  }
  return out;
}

}  // namespace vesk
