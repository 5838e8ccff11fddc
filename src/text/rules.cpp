/*
 * Scores a text by running structural tests and shared regular expressions over it in a fixed
 * order, and returns one vote for each kind of content that shows. The tests taking a plain string
 * build a Screened from text_pattern_screen() and pass it to the overload that does the work, so a
 * caller holding a screened text skips that step. rule_votes draws secrets, format, code score and
 * markdown from one TextScan and adds its own pattern matches. Votes of different kinds do not
 * exclude one another.
 */
#include "text/rules.h"

#include <algorithm>
#include <string>

#include "base/json.h"
#include "base/unicode.h"
#include "text/patterns.h"
#include "text/secrets.h"
#include "text/text_scan.h"

namespace vesk {
namespace {

constexpr Stage kStage = Stage::AText;

// Counts line feeds plus one, so an empty text has one line and "a\n" has two, where first_lines
// gives one.
size_t count_lines(std::string_view t) {
  return static_cast<size_t>(std::count(t.begin(), t.end(), '\n')) + 1;
}

// The first `max` lines of `t`: split at line feeds, a carriage return before a line feed
// belongs to the line end, and a final line feed starts no empty line.
std::vector<std::string_view> first_lines(std::string_view t, size_t max) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < t.size() && lines.size() < max) {
    size_t nl = t.find('\n', pos);
    size_t end = nl == std::string_view::npos ? t.size() : nl;
    std::string_view line = t.substr(pos, end - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // The loop never runs on an empty text, which still counts as one empty line.
  if (t.empty()) lines.push_back(t);
  return lines;
}

bool has_indented_line(std::string_view t) {
  size_t pos = 0;
  for (;;) {
    // After a final line feed pos equals the size; substr accepts that and gives an empty view,
    // which ends the search.
    std::string_view rest = t.substr(pos);
    if (rest.starts_with("    ") || rest.starts_with('\t')) return true;
    size_t nl = t.find('\n', pos);
    if (nl == std::string_view::npos) return false;
    pos = nl + 1;
  }
}

bool contains(std::string_view t, std::string_view what) {
  return t.find(what) != std::string_view::npos;
}

}  // namespace

bool is_json_document(std::string_view t) {
  // Bare values such as 12 or true are turned away here, and so is leading white space, hence the
  // need for trimmed text.
  if (t.empty() || (t[0] != '{' && t[0] != '[')) return false;
  json::Reader reader(t);
  return reader.skip_value() && reader.end();
}

std::vector<size_t> comma_counts(const std::vector<std::string_view>& lines) {
  std::vector<size_t> counts;
  counts.reserve(lines.size());
  for (std::string_view line : lines) {
    counts.push_back(static_cast<size_t>(std::count(line.begin(), line.end(), ',')));
  }
  return counts;
}

unsigned code_score(std::string_view t) { return code_score(Screened(text_pattern_screen(), t)); }

unsigned code_score(const Screened& s) {
  std::string_view t = s.text();
  unsigned score = 0;
  if (s.match(kCodeKeywordRe)) ++score;
  // Two line ends are enough: stop counting after the second.
  if (std::optional<Span> m = s.find(kCodeLineEndRe)) {
    // The second search resumes where the first match ended; after an empty match it moves one
    // byte on, or it would meet the same match again.
    if (s.find(kCodeLineEndRe, m->end > m->start ? m->end : m->end + 1)) ++score;
  }
  if (s.match(kCodeOperatorRe)) ++score;
  if (has_indented_line(t)) ++score;
  return score;
}

bool looks_like_markdown(std::string_view t) {
  return looks_like_markdown(Screened(text_pattern_screen(), t));
}

bool looks_like_markdown(const Screened& s) {
  std::string_view t = s.text();
  const bool fence = contains(t, "```");
  if (!contains(t, "\n") && !fence) return false;
  unsigned n = 0;
  if (s.match(kMdHeadingRe)) ++n;
  if (fence) ++n;
  if (s.match(kMdLinkRe)) ++n;
  // Bullets add at most one point, so they matter only beside exactly one other sign: a heading
  // with two bullets passes, bullets alone do not.
  if (n < 2) {
    // Two bullet lines are enough: stop after the second.
    if (std::optional<Span> m = s.find(kMdBulletRe)) {
      if (s.find(kMdBulletRe, m->end)) ++n;
    }
  }
  return n >= 2;
}

std::optional<FormatGuess> detect_format(std::string_view t) {
  Screened s(text_pattern_screen(), t);
  return detect_format(s, is_json_document(t), code_score(s));
}

std::optional<FormatGuess> detect_format(const Screened& s, bool is_json, unsigned code) {
  if (is_json) return FormatGuess{"json", "format:json", 0.9f};
  std::string_view t = s.text();

  const size_t k = s.count(kKeyLineRe);
  const size_t lines = count_lines(t);

  // The closing-tag test keeps out a lone "<br/>".
  if (!t.empty() && t[0] == '<' && unicode::trim_end(t).ends_with('>') && contains(t, "</")) {
    return FormatGuess{"xml", "format:xml", 0.65f};
  }

  if (s.match(kIniSectionLineRe)) {
    size_t equals = static_cast<size_t>(std::count(t.begin(), t.end(), '='));
    // Equals signs are counted over the whole text, so "x = a=b" gives two. With a total below
    // two, the yaml and csv tests still get their turn.
    if (k + equals >= 2) {
      if (contains(t, "= \"") || contains(t, "[dependencies]") || contains(t, "[package]")) {
        return FormatGuess{"toml", "format:toml", 0.6f};
      }
      return FormatGuess{"ini", "format:ini", 0.6f};
    }
  }

  // Key lines must fill at least half the text: 4 of 8 lines pass, 4 of 9 do not.
  if (k >= 3 && 2 * k >= lines && code <= 1) {
    size_t prose = s.count(kProseColonLineRe);
    // With four key lines, one prose-like line is tolerated (2 < 4) and two are not.
    if (2 * prose < k) return FormatGuess{"yaml", "format:yaml", 0.6f};
  }

  std::vector<std::string_view> head = first_lines(t, 10);
  if (head.size() >= 2) {
    std::vector<size_t> counts = comma_counts(head);
    // Every line of the head needs the same non-zero count, so "a,b" over "1,2" passes; a blank
    // line fails it, as does a comma inside quotes on one row only.
    if (counts[0] != 0 &&
        std::all_of(counts.begin(), counts.end(), [&](size_t c) { return c == counts[0]; })) {
      return FormatGuess{"csv", "format:csv", 0.6f};
    }
  }
  return std::nullopt;
}

std::vector<Vote> rule_votes(std::string_view text, float w) {
  return rule_votes(TextScan(text), w);
}

std::vector<Vote> rule_votes(const TextScan& scan, float w) {
  std::vector<Vote> votes;
  std::string_view t = scan.trimmed();
  if (t.empty()) return votes;

  // The strongest credential of the text as given; equal confidences: the later hit wins.
  const std::vector<SecretHit>& hits = scan.secrets();
  if (!hits.empty()) {
    const SecretHit* best = &hits[0];
    for (const SecretHit& h : hits) {
      if (h.confidence >= best->confidence) best = &h;
    }
    votes.push_back(make_vote(best->tag, "rule:" + std::string(best->kind), best->confidence,
                              kStage));
  }

  const Screened& s = scan.screened();

  if (kUrlWholeRe->is_match(t)) {
    // The weight has a floor of 0.5 here, so the score never drops below 0.485.
    votes.push_back(make_vote("url", "rule:url", std::max(w, 0.5f) * 0.97f, kStage));
  }

  if (s.match(kUpsTrackingRe)) {
    votes.push_back(make_vote("tracking_number", "rule:ups_tracking", 0.97f, kStage));
  } else if (s.match(kUspsTrackingRe)) {
    votes.push_back(make_vote("tracking_number", "rule:usps_tracking", 0.95f, kStage));
  } else if (s.match(kTrackingPhraseRe)) {
    votes.push_back(make_vote("tracking_number", "rule:tracking_context", 0.9f, kStage));
  }

  if (s.match(kOtpPhraseRe)) {
    votes.push_back(make_vote("otp_code", "rule:otp_context", 0.9f, kStage));
  } else if (kShortCodeWholeRe->is_match(t)) {
    votes.push_back(make_vote("otp_code", "rule:otp_bare", 0.65f * w, kStage));
  }

  const size_t lines = count_lines(t);

  const bool is_json = scan.is_json();
  const unsigned c = scan.code_score();
  if (const std::optional<FormatGuess>& g = scan.format()) {
    votes.push_back(make_vote("structured_data", g->signal, g->score * w, kStage));
  }

  const size_t stamped = s.count(kIsoTimestampLineRe) + s.count(kSyslogLineRe);
  // Three stamped lines of five pass (6 >= 5), two do not. lines is at least 1, so a text without
  // stamps never passes.
  const bool mostly_stamped = 2 * stamped >= lines;
  if (mostly_stamped && s.match(kLogLevelRe)) {
    votes.push_back(make_vote("log_line", "format:log_timestamps", 0.6f * w, kStage));
  } else if (s.match(kStackTraceRe)) {
    // A stack trace counts without any timestamps. The last branch asks for two stamped lines, so
    // a single line with a timestamp is no log by itself.
    votes.push_back(make_vote("log_line", "format:stack_trace", 0.55f * w, kStage));
  } else if (mostly_stamped && stamped >= 2) {
    votes.push_back(make_vote("log_line", "format:timestamp_lines", 0.5f * w, kStage));
  }

  if (c >= 3) {
    // Indented JSON can earn two points from its braces and leading spaces alone, so a score of
    // two counts as code only when the text is not JSON.
    votes.push_back(make_vote("code", "format:code_density", 0.6f * w, kStage));
  } else if (c == 2 && !is_json) {
    votes.push_back(make_vote("code", "format:code_density", 0.5f * w, kStage));
  }

  if (scan.markdown()) {
    votes.push_back(make_vote("note_prose", "format:markdown", 0.45f * w, kStage));
  }
  return votes;
}

}  // namespace vesk
