// Deterministic text votes: the strongest credential, a lone web address, parcel tracking
// numbers, one-time codes, structured-data formats, log lines and stack traces, source code and
// markdown notes. Also the structural tests shared with the built-in content tags.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "fusion/vote.h"
#include "text/screen.h"

namespace vesk {

class TextScan;

// A structured-data format recognised in a text.
struct FormatGuess {
  std::string_view name;    // json, xml, toml, ini, yaml or csv
  std::string_view signal;  // "format:" + name
  float score = 0.0f;       // 0.9 json, 0.65 xml, 0.6 the others

  bool operator==(const FormatGuess&) const = default;
};

// The Stage A text votes of `text` (stage A-text), in rule order: credential, url, tracking,
// one-time code, structured data, log, code, markdown. `weight` scales the format, log, code,
// markdown and bare-code votes (1.0 for typed and extracted text, 0.5 for OCR text); credential,
// tracking and one-time-code phrase votes keep their full score. A blank text yields nothing.
std::vector<Vote> rule_votes(std::string_view text, float weight);
// The same on a scan of the text that other analyses share (text/text_scan.h).
std::vector<Vote> rule_votes(const TextScan& scan, float weight);

// The structured-data format of a trimmed, non-empty text, if any. JSON is tested with the
// shared reader (nesting of 128 levels or more is not JSON).
std::optional<FormatGuess> detect_format(std::string_view trimmed);

// 0..4: a code keyword; two or more lines ending in ; { or }; a code operator; a line that
// begins with four spaces or a tab.
unsigned code_score(std::string_view trimmed);

// Whether a trimmed text reads as markdown (it needs a line feed or a code fence).
bool looks_like_markdown(std::string_view trimmed);

// The number of commas of each line, in order.
std::vector<size_t> comma_counts(const std::vector<std::string_view>& lines);

// The same three tests on a text screened with text_pattern_screen(); detect_format also takes
// what the caller already knows (whether the text is JSON, its code_score).
std::optional<FormatGuess> detect_format(const Screened& trimmed, bool is_json, unsigned code);
unsigned code_score(const Screened& trimmed);
bool looks_like_markdown(const Screened& trimmed);

// Whether `text` is one JSON value (starting with '{' or '['), as the format test reads it.
bool is_json_document(std::string_view trimmed);

}  // namespace vesk
