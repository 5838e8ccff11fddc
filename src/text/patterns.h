// The fixed regular expressions of the deterministic text stage.
//
// Each pattern is compiled on first use (thread-safe, once per process) and kept until exit.
// Matching semantics: RE2 with Unicode \d \s \w (see regex/regex.h); \b is an ASCII word
// boundary. Whole-text patterns are anchored at both ends, so callers trim their text first.
#pragma once

#include "regex/regex.h"

namespace vesk {

// ---- Whole-text values ---------------------------------------------------------------------
extern constinit LazyRegex URL_WHOLE_RE;
extern constinit LazyRegex EMAIL_WHOLE_RE;
extern constinit LazyRegex PHONE_WHOLE_RE;
extern constinit LazyRegex HEX_COLOR_WHOLE_RE;
extern constinit LazyRegex POSIX_PATH_WHOLE_RE;
extern constinit LazyRegex WINDOWS_PATH_WHOLE_RE;
extern constinit LazyRegex UUID_WHOLE_RE;
extern constinit LazyRegex SEMVER_WHOLE_RE;
extern constinit LazyRegex DATE_WHOLE_RE;
extern constinit LazyRegex LATLONG_WHOLE_RE;  // group 1: latitude, group 2: longitude
extern constinit LazyRegex ETH_WHOLE_RE;
extern constinit LazyRegex BITCOIN_WHOLE_RE;
extern constinit LazyRegex IBAN_WHOLE_RE;
extern constinit LazyRegex SHORT_CODE_WHOLE_RE;
extern constinit LazyRegex MAC_WHOLE_RE;
extern constinit LazyRegex VIN_WHOLE_RE;
extern constinit LazyRegex CARD_WHOLE_RE;
extern constinit LazyRegex TOKEN_WHOLE_RE;

// ---- Mentions inside a text ----------------------------------------------------------------
extern constinit LazyRegex HTTP_URL_IN_TEXT_RE;
extern constinit LazyRegex ANY_SCHEME_URL_RE;
extern constinit LazyRegex EMAIL_IN_TEXT_RE;
extern constinit LazyRegex PHONE_IN_TEXT_RE;
extern constinit LazyRegex IBAN_IN_TEXT_RE;
extern constinit LazyRegex CARD_IN_TEXT_RE;
extern constinit LazyRegex UPS_TRACKING_RE;
extern constinit LazyRegex USPS_TRACKING_RE;
extern constinit LazyRegex TRACKING_PHRASE_RE;  // group 1: the number
extern constinit LazyRegex OTP_PHRASE_RE;       // group 1 or 2: the code

// ---- Lines and structure -------------------------------------------------------------------
extern constinit LazyRegex KEY_LINE_RE;
extern constinit LazyRegex PROSE_COLON_LINE_RE;
extern constinit LazyRegex INI_SECTION_LINE_RE;
extern constinit LazyRegex CHECKBOX_LINE_RE;
extern constinit LazyRegex TODO_LINE_RE;
extern constinit LazyRegex MD_HEADING_RE;
extern constinit LazyRegex MD_LINK_RE;
extern constinit LazyRegex MD_BULLET_RE;
extern constinit LazyRegex CODE_KEYWORD_RE;
extern constinit LazyRegex CODE_LINE_END_RE;
extern constinit LazyRegex CODE_OPERATOR_RE;
extern constinit LazyRegex ISO_TIMESTAMP_LINE_RE;
extern constinit LazyRegex SYSLOG_LINE_RE;
extern constinit LazyRegex LOG_LEVEL_RE;
extern constinit LazyRegex STACK_TRACE_RE;

// ---- Credentials ---------------------------------------------------------------------------
extern constinit LazyRegex ASSIGNED_SECRET_RE;  // group 1: the name, group 2: the value
// The vendor tokens: the whole match, or, in the patterns with groups, the one group that took
// part (the match may hold one character after the token).
extern constinit LazyRegex AWS_ACCESS_KEY_RE;
extern constinit LazyRegex GITHUB_TOKEN_RE;    // group 1 or 2
extern constinit LazyRegex GITLAB_TOKEN_RE;    // group 1
extern constinit LazyRegex SLACK_TOKEN_RE;     // group 1
extern constinit LazyRegex STRIPE_KEY_RE;
extern constinit LazyRegex GOOGLE_API_KEY_RE;  // group 1
extern constinit LazyRegex ANTHROPIC_KEY_RE;   // group 1
extern constinit LazyRegex OPENAI_KEY_RE;
extern constinit LazyRegex NPM_TOKEN_RE;
extern constinit LazyRegex SENDGRID_KEY_RE;
extern constinit LazyRegex TWILIO_KEY_RE;
extern constinit LazyRegex JWT_RE;
extern constinit LazyRegex PRIVATE_KEY_BLOCK_RE;  // the BEGIN line only
// The END line that closes a PEM private-key block.
extern constinit LazyRegex PRIVATE_KEY_END_RE;

// Every pattern above with its name, in declaration order (for tests and diagnostics).
struct NamedPattern {
  const char* name;
  const LazyRegex* regex;
};
extern const NamedPattern kStageAPatterns[];
extern const size_t kStageAPatternCount;

}  // namespace vesk
