#include "text/pii.h"

#include <algorithm>
#include <iterator>

#include "regex/regex.h"
#include "base/unicode.h"
#include "text/ip.h"
#include "text/patterns.h"
#include "text/screen.h"
#include "text/value_checks.h"

namespace vesk {
namespace {

// The in-text patterns of personal data. They are not the mention patterns of text/patterns.h:
// the card pattern may end on a separator, so its span can take in a trailing space or dash
// (kCardInTextRe begins and ends on a digit); the IBAN pattern takes the compact form only
// (kIbanInTextRe also accepts groups separated by spaces); the e-mail pattern has no word
// boundary at either end (kEmailInTextRe does); and the phone pattern is one broad shape
// whose candidates are filtered by digit count below (kPhoneInTextRe lists three fixed
// shapes). The masked spans and values depend on these shapes, so they stay their own.
constinit LazyRegex kPiiCardRe{R"re(\b(?:\d[ -]?){13,19}\b)re"};
constinit LazyRegex kPiiSsnRe{R"re(\b\d{3}-\d{2}-\d{4}\b)re"};
constinit LazyRegex kPiiIbanRe{R"re(\b[A-Z]{2}\d{2}[A-Z0-9]{10,30}\b)re"};
// An IBAN in its printed form: groups of four characters separated by single spaces, the last
// group of one to four.
constinit LazyRegex kPiiIbanGroupedRe{
    R"re(\b[A-Z]{2}\d{2}(?: [A-Z0-9]{4}){2,7}(?: [A-Z0-9]{1,4})?\b)re"};
constinit LazyRegex kPiiEmailRe{
    R"re([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})re"};
constinit LazyRegex kPiiIpv4Re{R"re(\b(?:\d{1,3}\.){3}\d{1,3}\b)re"};
constinit LazyRegex kPiiPhoneRe{R"re(\+?\(?\d[\d\s().-]{6,17}\d)re"};

constexpr std::string_view kBullet = "\xE2\x80\xA2";  // U+2022

std::string bullets(size_t n) {
  std::string out;
  out.reserve(n * kBullet.size());
  for (size_t i = 0; i < n; ++i) out += kBullet;
  return out;
}

std::string_view last_bytes(std::string_view s, size_t n) {
  return s.size() <= n ? s : s.substr(s.size() - n);
}

const PatternScreen& pii_screen() {
  static const PatternScreen screen{&kPiiCardRe, &kPiiSsnRe, &kPiiIbanRe,
                                    &kPiiIbanGroupedRe, &kPiiEmailRe, &kPiiIpv4Re,
                                    &kPiiPhoneRe};
  return screen;
}

// Runs `offer` on every non-overlapping match of `re`, left to right.
template <class Offer>
void each_match(const LazyRegex& re, const Screened& s, Offer offer) {
  if (!s.may_match(re)) return;
  std::string_view text = s.text();
  re->for_each(text, [&](Span m) { offer(m, text.substr(m.start, m.end - m.start)); });
}

// Whether [start, end) overlaps a range of `ranges` (disjoint, by start).
template <class Range>
bool overlaps_any(const std::vector<Range>& ranges, uint64_t start, uint64_t end) {
  // The range with the greatest start below `end` is the only candidate: the ranges are
  // disjoint, so those before it end no later than it starts.
  auto it = std::lower_bound(ranges.begin(), ranges.end(), end,
                             [](const Range& r, uint64_t at) { return r.start < at; });
  if (it == ranges.begin()) return false;
  --it;
  return start < it->end && it->start < end;
}

}  // namespace

bool AcceptedSpans::overlaps(uint64_t start, uint64_t end) const {
  return overlaps_any(merged_, start, end) || overlaps_any(run_, start, end);
}

void AcceptedSpans::add(uint64_t start, uint64_t end) {
  if (!run_.empty() && start < run_.back().start) merge_run();
  run_.push_back(Range{start, end});
}

void AcceptedSpans::merge_run() {
  std::vector<Range> merged;
  merged.reserve(merged_.size() + run_.size());
  std::merge(merged_.begin(), merged_.end(), run_.begin(), run_.end(), std::back_inserter(merged),
             [](const Range& a, const Range& b) { return a.start < b.start; });
  merged_ = std::move(merged);
  run_ = {};
}

bool push_entity(std::vector<Entity>& entities, AcceptedSpans& accepted, uint64_t start,
                 uint64_t end, EntityType type, std::string_view masked) {
  if (accepted.overlaps(start, end)) return false;
  entities.emplace_back(type, start, end, MaskedValue(masked));
  accepted.add(start, end);
  return true;
}

bool touches_digit(std::string_view text, uint64_t start, uint64_t end) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (start > 0 && start <= text.size() && digit(text[start - 1])) return true;
  if (end < text.size() && digit(text[end])) return true;
  return false;
}

std::vector<uint8_t> digit_values(std::string_view bytes) {
  std::vector<uint8_t> out;
  for (char c : bytes) {
    if (c >= '0' && c <= '9') out.push_back(static_cast<uint8_t>(c - '0'));
  }
  return out;
}

bool has_sensitive_entity(const std::vector<Entity>& entities) {
  return std::any_of(entities.begin(), entities.end(), [](const Entity& e) {
    return e.type == EntityType::Iban || e.type == EntityType::Email ||
           e.type == EntityType::Phone || e.type == EntityType::UsSsn ||
           e.type == EntityType::CreditCard;
  });
}

void sort_entities_by_start(std::vector<Entity>& entities) {
  const auto by_start = [](const Entity& a, const Entity& b) { return a.start < b.start; };
  // A stable sort takes a buffer of half the list, even for a sorted one.
  if (std::is_sorted(entities.begin(), entities.end(), by_start)) return;
  std::stable_sort(entities.begin(), entities.end(),
                   by_start);
}

std::vector<Entity> scan_pii(std::string_view text) {
  std::vector<Entity> entities;
  AcceptedSpans accepted;
  const Screened screened(pii_screen(), text);

  each_match(kPiiCardRe, screened, [&](Span m, std::string_view s) {
    std::vector<uint8_t> digits = digit_values(s);
    if (digits.size() < 13 || digits.size() > 19) return;
    if (!luhn_check(digits)) return;
    if (touches_digit(text, m.start, m.end)) return;
    std::string masked = bullets(4) + " " + bullets(4) + " " + bullets(4) + " ";
    masked += last_bytes(digits_only(s), 4);
    push_entity(entities, accepted, m.start, m.end, EntityType::CreditCard, masked);
  });

  each_match(kPiiSsnRe, screened, [&](Span m, std::string_view s) {
    std::string masked = bullets(3) + "-" + bullets(2) + "-";
    masked += s.substr(s.rfind('-') + 1);
    push_entity(entities, accepted, m.start, m.end, EntityType::UsSsn, masked);
  });

  each_match(kPiiIbanRe, screened, [&](Span m, std::string_view s) {
    if (!is_valid_iban(s)) return;
    if (touches_digit(text, m.start, m.end)) return;
    std::string masked(s.substr(0, 2));
    masked += bullets(4);
    masked += last_bytes(s, 4);
    push_entity(entities, accepted, m.start, m.end, EntityType::Iban, masked);
  });

  // The grouped form: the span keeps its spaces, the check and the mask use the characters
  // without them. A short word after the IBAN may have joined the last group, so ever shorter
  // prefixes that end with a group are tried too.
  each_match(kPiiIbanGroupedRe, screened, [&](Span m, std::string_view s) {
    size_t len = s.size();
    while (len > 4) {
      std::string_view candidate = s.substr(0, len);
      if (is_valid_iban(candidate) && !touches_digit(text, m.start, m.start + len)) {
        std::string compact;
        for (char c : candidate) {
          if (c != ' ') compact += c;
        }
        std::string masked = compact.substr(0, 2) + bullets(4);
        masked += last_bytes(compact, 4);
        push_entity(entities, accepted, m.start, m.start + len, EntityType::Iban, masked);
        return;
      }
      len = s.rfind(' ', len - 1);  // the match holds a space after its first four characters
    }
  });

  each_match(kPiiEmailRe, screened, [&](Span m, std::string_view s) {
    std::string_view domain = s.substr(s.find('@') + 1);
    std::string masked(s.substr(0, 1));
    masked += bullets(3) + "@" + bullets(3) + ".";
    masked += domain.substr(domain.rfind('.') + 1);
    push_entity(entities, accepted, m.start, m.end, EntityType::Email, masked);
  });

  each_match(kPiiIpv4Re, screened, [&](Span m, std::string_view s) {
    if (!text::is_ipv4(s)) return;
    if (touches_digit(text, m.start, m.end)) return;
    size_t first = s.find('.');
    size_t second = s.find('.', first + 1);
    std::string masked(s.substr(0, second));
    masked += '.';
    masked += bullets(3);
    masked += '.';
    masked += bullets(3);
    push_entity(entities, accepted, m.start, m.end, EntityType::IpAddress, masked);
  });

  each_match(kPiiPhoneRe, screened, [&](Span m, std::string_view s) {
    std::string digits = digits_only(s);
    if (digits.size() < 7 || digits.size() > 15) return;
    if (kDateWholeRe->is_match(unicode::trim(s))) return;
    if (std::count(s.begin(), s.end(), '.') > 1) return;
    if (touches_digit(text, m.start, m.end)) return;
    std::string masked = bullets(digits.size() - 2);
    masked += last_bytes(digits, 2);
    push_entity(entities, accepted, m.start, m.end, EntityType::Phone, masked);
  });

  sort_entities_by_start(entities);
  return entities;
}

}  // namespace vesk
