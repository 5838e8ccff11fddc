// The findings of one text that several deterministic analyses share.
//
// The rule votes, the content tags and the credential scan each need some of the same findings:
// the credentials, the screen of the structural patterns, whether the text is one JSON value,
// its code score and its structured-data format. A TextScan works each of them out once, on
// first use, for the one text it was made for, so running all the analyses on a long text
// costs about what the dearest of them costs alone.
//
//   const TextScan scan(text);
//   std::vector<Vote> votes = rule_votes(scan, 1.0f);
//   TagList tags = content_tags(scan);
//   const std::vector<SecretHit>& secrets = scan.secrets();
//
// A TextScan refers to the text without copying it: the text must outlive it. It fills in its
// findings through const methods, so one TextScan belongs to one thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "text/rules.h"
#include "text/screen.h"
#include "text/secrets.h"

namespace vesk {

class TextScan {
 public:
  explicit TextScan(std::string_view text);
  TextScan(const TextScan&) = delete;
  TextScan& operator=(const TextScan&) = delete;

  // The text as given, and without Unicode white space at either end.
  std::string_view text() const { return text_; }
  std::string_view trimmed() const { return trimmed_; }

  // scan_secrets(text()).
  const std::vector<SecretHit>& secrets() const;
  // trimmed() screened with text_pattern_screen().
  const Screened& screened() const;
  // is_json_document(trimmed()).
  bool is_json() const;
  // code_score(trimmed()).
  unsigned code_score() const;
  // detect_format(trimmed()).
  const std::optional<FormatGuess>& format() const;
  // looks_like_markdown(trimmed()).
  bool markdown() const;

 private:
  std::string_view text_;
  std::string_view trimmed_;
  mutable std::optional<std::vector<SecretHit>> secrets_;
  mutable std::optional<Screened> screened_;
  mutable std::optional<bool> json_;
  mutable std::optional<unsigned> code_;
  mutable std::optional<std::optional<FormatGuess>> format_;
  mutable std::optional<bool> markdown_;
};

}  // namespace vesk
