// Credential scanning: service keys and tokens, signed web tokens, private-key blocks, values
// assigned to credential-like names, and a lone high-entropy token as a last resort.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "regex/regex.h"

namespace vesk {

// One credential finding. The span [start, end) is in bytes of the scanned text, on character
// boundaries. `kind` and `tag` point at static text.
struct SecretHit {
  std::string_view kind;  // a kSecretPatterns kind, "assigned_secret" or "high_entropy_token"
  std::string_view tag;   // "api_key" or "secret_other" (both are category ids)
  uint64_t start = 0;
  uint64_t end = 0;
  float confidence = 0.0f;

  bool operator==(const SecretHit&) const = default;
};

// One row of the credential table.
struct SecretPattern {
  std::string_view kind;
  std::string_view tag;
  const LazyRegex* regex;
  double min_entropy;  // 0: no entropy floor
  float confidence;
};

// The table rows, scanned in this order. A credential kind is one row (and its pattern in
// text/patterns.h); the screen that skips rows that cannot match is made from this table.
extern const std::span<const SecretPattern> kSecretPatterns;

inline constexpr std::string_view kAssignedSecretKind = "assigned_secret";
inline constexpr std::string_view kHighEntropyTokenKind = "high_entropy_token";

// All credential findings of `text`, sorted by start (stable: equal starts keep the order in
// which they were found: table rows, then assignments). Never fails.
//
// A private-key hit covers its whole block: from the BEGIN line through the matching END line.
// Without an END line it covers the BEGIN line and the base64 body lines right after it, so a
// text that only mentions the BEGIN line keeps everything after that line.
std::vector<SecretHit> scan_secrets(std::string_view text);

// Shannon entropy of the byte distribution, in bits per byte (0 for an empty string).
double shannon_entropy(std::string_view bytes);

}  // namespace vesk
