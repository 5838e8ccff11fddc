// The fixed regular expressions of the deterministic text stage.
//
// Each pattern is compiled on first use (thread-safe, once per process) and kept until exit.
// Matching semantics: RE2 with Unicode \d \s \w (see regex/regex.h); \b is an ASCII word
// boundary. Whole-text patterns are anchored at both ends, so callers trim their text first.
#pragma once

#include "regex/regex.h"

namespace vesk {

// ---- Whole-text values ---------------------------------------------------------------------
extern constinit LazyRegex kUrlWholeRe;
extern constinit LazyRegex kEmailWholeRe;
extern constinit LazyRegex kPhoneWholeRe;
extern constinit LazyRegex kHexColorWholeRe;
extern constinit LazyRegex kPosixPathWholeRe;
extern constinit LazyRegex kWindowsPathWholeRe;
extern constinit LazyRegex kUuidWholeRe;
extern constinit LazyRegex kSemverWholeRe;
extern constinit LazyRegex kDateWholeRe;
extern constinit LazyRegex kLatlongWholeRe;  // group 1: latitude, group 2: longitude
extern constinit LazyRegex kEthWholeRe;
extern constinit LazyRegex kBitcoinWholeRe;
extern constinit LazyRegex kIbanWholeRe;
extern constinit LazyRegex kShortCodeWholeRe;
extern constinit LazyRegex kMacWholeRe;
extern constinit LazyRegex kVinWholeRe;
extern constinit LazyRegex kCardWholeRe;
extern constinit LazyRegex kTokenWholeRe;

// ---- Mentions inside a text ----------------------------------------------------------------
extern constinit LazyRegex kHttpUrlInTextRe;
extern constinit LazyRegex kAnySchemeUrlRe;
extern constinit LazyRegex kEmailInTextRe;
extern constinit LazyRegex kPhoneInTextRe;
extern constinit LazyRegex kIbanInTextRe;
extern constinit LazyRegex kCardInTextRe;
extern constinit LazyRegex kUpsTrackingRe;
extern constinit LazyRegex kUspsTrackingRe;
extern constinit LazyRegex kTrackingPhraseRe;  // group 1: the number
extern constinit LazyRegex kOtpPhraseRe;  // group 1 or 2: the code

// ---- Lines and structure -------------------------------------------------------------------
extern constinit LazyRegex kKeyLineRe;
extern constinit LazyRegex kProseColonLineRe;
extern constinit LazyRegex kIniSectionLineRe;
extern constinit LazyRegex kCheckboxLineRe;
extern constinit LazyRegex kTodoLineRe;
extern constinit LazyRegex kMdHeadingRe;
extern constinit LazyRegex kMdLinkRe;
extern constinit LazyRegex kMdBulletRe;
extern constinit LazyRegex kCodeKeywordRe;
extern constinit LazyRegex kCodeLineEndRe;
extern constinit LazyRegex kCodeOperatorRe;
extern constinit LazyRegex kIsoTimestampLineRe;
extern constinit LazyRegex kSyslogLineRe;
extern constinit LazyRegex kLogLevelRe;
extern constinit LazyRegex kStackTraceRe;

// ---- Credentials ---------------------------------------------------------------------------
extern constinit LazyRegex kAssignedSecretRe;  // group 1: the name, group 2: the value
// The vendor tokens: the whole match, or, in the patterns with groups, the one group that took
// part (the match may hold one character after the token).
extern constinit LazyRegex kAwsAccessKeyRe;
extern constinit LazyRegex kGithubTokenRe;    // group 1 or 2
extern constinit LazyRegex kGitlabTokenRe;    // group 1
extern constinit LazyRegex kSlackTokenRe;     // group 1
extern constinit LazyRegex kStripeKeyRe;
extern constinit LazyRegex kGoogleApiKeyRe;  // group 1
extern constinit LazyRegex kAnthropicKeyRe;   // group 1
extern constinit LazyRegex kOpenaiKeyRe;
extern constinit LazyRegex kNpmTokenRe;
extern constinit LazyRegex kSendgridKeyRe;   // group 1
extern constinit LazyRegex kTwilioKeyRe;
extern constinit LazyRegex kJwtRe;
extern constinit LazyRegex kPrivateKeyBlockRe;  // the BEGIN line only
// The END line that closes a PEM private-key block.
extern constinit LazyRegex kPrivateKeyEndRe;

// Every pattern above with its name, in declaration order (for tests and diagnostics).
struct NamedPattern {
  const char* name;
  const LazyRegex* regex;
};
extern const NamedPattern kStageAPatterns[];
extern const size_t kStageAPatternCount;

}  // namespace vesk
