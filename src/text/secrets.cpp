#include "text/secrets.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "text/patterns.h"
#include "text/screen.h"
#include "text/value_checks.h"

namespace vesk {
namespace {

// The part of kAssignedSecretRe before its value group.
constinit LazyRegex kAssignedSecretPrefixRe{
    R"re((?i)(api[_-]?key|apikey|secret[_-]?key|client[_-]?secret|access[_-]?key|secret|token|passwd|password|auth)\b["']?\s*[:=]\s*["']?)re"};

constexpr std::string_view kApiKey = "api_key";
constexpr std::string_view kSecretOther = "secret_other";
constexpr std::string_view kPrivateKeyKind = "private_key_pem";

constexpr double kAssignedMinEntropy = 3.3;  // strictly above
constexpr double kLoneTokenMinEntropy = 3.7;  // strictly above
constexpr float kAssignedConfidence = 0.95f;
constexpr float kLoneTokenConfidence = 0.9f;

bool has_ascii_digit_and_letter(std::string_view s) {
  bool digit = false, letter = false;
  for (char c : s) {
    digit |= c >= '0' && c <= '9';
    letter |= (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  }
  return digit && letter;
}

// Finds the END line that closes a private-key block starting before `from`. Blocks are met in
// text order, so the last answer is reused while it still lies ahead: hostile text with many
// BEGIN lines is searched once, not once per BEGIN line.
class PemEndFinder {
 public:
  explicit PemEndFinder(std::string_view text) : text_(text) {}

  std::optional<size_t> block_end(size_t from) {
    if (!searched_ || (found_ && found_->start < from)) {
      searched_ = true;
      found_ = kPrivateKeyEndRe->find(text_, from);
    }
    if (!found_) return std::nullopt;
    return found_->end;
  }

 private:
  std::string_view text_;
  bool searched_ = false;
  std::optional<Span> found_;
};

bool is_base64_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

bool is_line_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The end of a private-key block that has no END line: the BEGIN marker ending at `marker_end`,
// then the base64 body lines that follow it, up to the first line that is not one (an empty
// line, or one holding anything but base64 characters and surrounding blanks). Text after the
// marker on its own line makes the marker a mention, not the head of a block. Each body line is
// read once: the next BEGIN line stops the walk.
size_t pem_body_end(std::string_view text, size_t marker_end) {
  size_t i = marker_end;
  while (i < text.size() && is_line_blank(text[i])) ++i;
  if (i >= text.size() || text[i] != '\n') return marker_end;
  size_t end = marker_end;
  size_t line = i + 1;
  while (line < text.size()) {
    size_t eol = std::min(text.find('\n', line), text.size());
    size_t a = line, b = eol;
    while (a < b && is_line_blank(text[a])) ++a;
    while (b > a && is_line_blank(text[b - 1])) --b;
    if (a == b || !std::all_of(text.begin() + a, text.begin() + b, is_base64_byte)) break;
    end = b;
    line = eol + 1;
  }
  return end;
}

constexpr SecretPattern kSecretPatternRows[] = {
    {"aws_access_key", kApiKey, &kAwsAccessKeyRe, 0.0, 0.97f},
    {"github_token", kApiKey, &kGithubTokenRe, 0.0, 0.97f},
    {"gitlab_pat", kApiKey, &kGitlabTokenRe, 0.0, 0.97f},
    {"slack_token", kApiKey, &kSlackTokenRe, 0.0, 0.97f},
    {"stripe_key", kApiKey, &kStripeKeyRe, 0.0, 0.97f},
    {"google_api_key", kApiKey, &kGoogleApiKeyRe, 0.0, 0.97f},
    {"anthropic_key", kApiKey, &kAnthropicKeyRe, 0.0, 0.97f},
    {"openai_key", kApiKey, &kOpenaiKeyRe, 0.0, 0.97f},
    {"npm_token", kApiKey, &kNpmTokenRe, 0.0, 0.97f},
    {"sendgrid_key", kApiKey, &kSendgridKeyRe, 0.0, 0.97f},
    {"twilio_key", kApiKey, &kTwilioKeyRe, 0.0, 0.97f},
    {"jwt", kSecretOther, &kJwtRe, 3.0, 0.97f},
    {kPrivateKeyKind, kSecretOther, &kPrivateKeyBlockRe, 0.0, 0.97f},
};

// Every table row's pattern, in table order, then the assignment pattern.
template <size_t... Row>
PatternScreen make_secret_screen(std::index_sequence<Row...>) {
  return PatternScreen{kSecretPatternRows[Row].regex..., &kAssignedSecretRe};
}

const PatternScreen& secret_screen() {
  static const PatternScreen screen =
      make_secret_screen(std::make_index_sequence<std::size(kSecretPatternRows)>());
  return screen;
}

// Calls `fn` with each token `re` finds, left to right: the whole match, or, in a pattern with
// groups, the group that took part (the match may hold one character after the token, which the
// next search reads again).
template <typename Fn>
void for_each_token(const Regex& re, std::string_view text, Fn&& fn) {
  if (re.group_count() == 0) {
    re.for_each(text, fn);
    return;
  }
  std::vector<std::optional<Span>> groups;
  size_t from = 0;
  while (from <= text.size() && re.find_groups(text, from, groups)) {
    Span token = *groups[0];
    for (size_t i = 1; i < groups.size(); ++i) {
      if (groups[i]) {
        token = *groups[i];
        break;
      }
    }
    fn(token);
    from = std::max(token.end, groups[0]->start + 1);
  }
}

void scan_table(const Screened& s, std::vector<SecretHit>& hits) {
  std::string_view text = s.text();
  PemEndFinder pem_end(text);
  for (const SecretPattern& row : kSecretPatternRows) {
    if (!s.may_match(*row.regex)) continue;
    for_each_token(row.regex->get(), text, [&](Span m) {
      if (row.min_entropy > 0 &&
          shannon_entropy(text.substr(m.start, m.end - m.start)) < row.min_entropy) {
        return;
      }
      size_t end = m.end;
      if (row.kind == kPrivateKeyKind) {
        std::optional<size_t> closed = pem_end.block_end(m.end);
        end = closed ? *closed : pem_body_end(text, m.end);
      }
      hits.push_back(SecretHit{row.kind, row.tag, m.start, end, row.confidence});
    });
  }
}

void scan_assignments(const Screened& s, std::vector<SecretHit>& hits) {
  if (!s.may_match(kAssignedSecretRe)) return;
  std::string_view text = s.text();
  // "Does the value start inside an earlier hit?" Value starts only grow, so one sweep over
  // the table hits in start order with a running maximum of their ends answers it exactly.
  std::vector<SecretHit> by_start = hits;
  std::stable_sort(by_start.begin(), by_start.end(),
                   [](const SecretHit& a, const SecretHit& b) { return a.start < b.start; });
  size_t next = 0;
  uint64_t covered_to = 0;  // max end of the hits that start at or before the current value
  bool any = false;

  // The value (group 2) ends where the match ends; it starts where the name, quotes and
  // separator end. Finding that with the short prefix pattern anchored at the match start is much
  // cheaper than asking the full pattern for its groups, and gives the same offsets: every
  // choice before the value is forced (a name is followed by a quote, white space, ':' or '=',
  // never by a name character, and neither a quote nor white space can start a value).
  const Regex& re = kAssignedSecretRe.get();
  size_t pos = 0;
  while (pos <= text.size()) {
    std::optional<Span> m = re.find(text, pos);
    if (!m) break;
    pos = m->end > m->start ? m->end : m->end + 1;
    std::optional<Span> prefix = kAssignedSecretPrefixRe->match_at(text, m->start);
    if (!prefix || prefix->end >= m->end) continue;  // cannot happen; keeps the slice valid
    Span v{prefix->end, m->end};
    std::string_view value = text.substr(v.start, v.end - v.start);
    while (next < by_start.size() && by_start[next].start <= v.start) {
      covered_to = std::max(covered_to, by_start[next].end);
      any = true;
      ++next;
    }
    if (!has_ascii_digit_and_letter(value)) continue;
    if (!(shannon_entropy(value) > kAssignedMinEntropy)) continue;
    if (any && v.start < covered_to) continue;
    hits.push_back(
        SecretHit{kAssignedSecretKind, kApiKey, v.start, v.end, kAssignedConfidence});
    covered_to = std::max<uint64_t>(covered_to, v.end);
    any = true;
  }
}

std::optional<SecretHit> lone_token(std::string_view text) {
  std::string_view lead_trimmed = unicode::trim_start(text);
  std::string_view t = unicode::trim_end(lead_trimmed);
  if (!kTokenWholeRe->is_match(t)) return std::nullopt;
  if (!has_ascii_digit_and_letter(t)) return std::nullopt;
  if (!(shannon_entropy(t) > kLoneTokenMinEntropy)) return std::nullopt;
  if (kUuidWholeRe->is_match(t) || kEthWholeRe->is_match(t) || kBitcoinWholeRe->is_match(t) ||
      kUpsTrackingRe->is_match(t) || is_valid_iban(t)) {
    return std::nullopt;
  }
  uint64_t start = text.size() - lead_trimmed.size();
  return SecretHit{kHighEntropyTokenKind, kSecretOther, start, start + t.size(),
                   kLoneTokenConfidence};
}

}  // namespace

constinit const std::span<const SecretPattern> kSecretPatterns = kSecretPatternRows;

double shannon_entropy(std::string_view bytes) {
  if (bytes.empty()) return 0.0;
  uint32_t counts[256] = {};
  for (char c : bytes) ++counts[static_cast<unsigned char>(c)];
  const double n = static_cast<double>(bytes.size());
  double h = 0.0;
  for (uint32_t c : counts) {
    if (c == 0) continue;
    double p = static_cast<double>(c) / n;
    h -= p * std::log2(p);
  }
  return h;
}

std::vector<SecretHit> scan_secrets(std::string_view text) {
  std::vector<SecretHit> hits;
  const Screened s(secret_screen(), text);
  scan_table(s, hits);
  scan_assignments(s, hits);
  if (hits.empty()) {
    if (std::optional<SecretHit> t = lone_token(text)) hits.push_back(*t);
  }
  if (hits.size() > 1) {
    std::stable_sort(hits.begin(), hits.end(),
                     [](const SecretHit& a, const SecretHit& b) { return a.start < b.start; });
  }
  return hits;
}

}  // namespace vesk
