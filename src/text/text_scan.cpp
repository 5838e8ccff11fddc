/*
 * Each getter stores its finding on the first call, so even false or 0 is not worked out again.
 */
#include "text/text_scan.h"

#include "base/unicode.h"

namespace vesk {

TextScan::TextScan(std::string_view text) : text_(text), trimmed_(unicode::trim(text)) {}

const std::vector<SecretHit>& TextScan::secrets() const {
  // Scans the untrimmed text, so hit offsets count from the start of text().
  if (!secrets_) secrets_ = scan_secrets(text_);
  return *secrets_;
}

const Screened& TextScan::screened() const {
  if (!screened_) screened_.emplace(text_pattern_screen(), trimmed_);
  return *screened_;
}

bool TextScan::is_json() const {
  if (!json_) json_ = is_json_document(trimmed_);
  return *json_;
}

unsigned TextScan::code_score() const {
  if (!code_) code_ = vesk::code_score(screened());
  return *code_;
}

const std::optional<FormatGuess>& TextScan::format() const {
  // The outer optional tells whether detection ran, the inner one whether it found a format.
  if (!format_) format_ = detect_format(screened(), is_json(), code_score());
  return *format_;
}

bool TextScan::markdown() const {
  if (!markdown_) markdown_ = looks_like_markdown(screened());
  return *markdown_;
}

}  // namespace vesk
