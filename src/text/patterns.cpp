#include "text/patterns.h"

namespace vesk {

// Whole-text values.
constinit LazyRegex kUrlWholeRe{R"re((?i)^https?://\S+$)re"};
constinit LazyRegex kEmailWholeRe{
    R"re(^[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}$)re"};
constinit LazyRegex kPhoneWholeRe{R"re(^[+(]?\d[\d\s().-]{5,18}\d$)re"};
constinit LazyRegex kHexColorWholeRe{
    R"re(^#([0-9A-Fa-f]{3}|[0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})$)re"};
constinit LazyRegex kPosixPathWholeRe{R"re(^(/|~/)[^ \n]+$)re"};
constinit LazyRegex kWindowsPathWholeRe{R"re(^(?:[A-Za-z]:[\\/]|\\\\\w)[^<>:"|?*\n]*$)re"};
constinit LazyRegex kUuidWholeRe{
    R"re(^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$)re"};
constinit LazyRegex kSemverWholeRe{R"re(^[vV]?\d+\.\d+\.\d+([-+][0-9A-Za-z.\-]+)?$)re"};
constinit LazyRegex kDateWholeRe{
    R"re(^(\d{4}[-/.]\d{1,2}[-/.]\d{1,2}|\d{1,2}[-/.]\d{1,2}[-/.]\d{4})$)re"};
constinit LazyRegex kLatlongWholeRe{R"re(^(-?\d{1,2}(?:\.\d+)?),\s*(-?\d{1,3}(?:\.\d+)?)$)re"};
constinit LazyRegex kEthWholeRe{R"re(^0x[0-9a-fA-F]{40}$)re"};
constinit LazyRegex kBitcoinWholeRe{
    R"re(^(bc1[ac-hj-np-z02-9]{20,60}|[13][A-HJ-NP-Za-km-z1-9]{25,34})$)re"};
constinit LazyRegex kIbanWholeRe{R"re(^[A-Z]{2}\d{2}[A-Z0-9]{10,30}$)re"};
constinit LazyRegex kShortCodeWholeRe{R"re(^\d{5,6}$|^\d{3}[ -]\d{3}$)re"};
constinit LazyRegex kMacWholeRe{R"re(^([0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}$)re"};
constinit LazyRegex kVinWholeRe{R"re(^[A-HJ-NPR-Z0-9]{17}$)re"};
constinit LazyRegex kCardWholeRe{R"re(^[0-9][0-9 \-]{11,21}[0-9]$)re"};
constinit LazyRegex kTokenWholeRe{R"re(^[A-Za-z0-9+/=_.\-]{20,128}$)re"};

// Mentions inside a text.
constinit LazyRegex kHttpUrlInTextRe{R"re((?i)\bhttps?://\S+)re"};
constinit LazyRegex kAnySchemeUrlRe{R"re((?i)\b[a-z][a-z0-9+.-]*://\S+)re"};
constinit LazyRegex kEmailInTextRe{
    R"re(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}\b)re"};
constinit LazyRegex kPhoneInTextRe{
    R"re(\+\d[\d ().-]{7,}\d|\(\d{3}\)[ ]?\d{3}[-. ]\d{4}|\b\d{3}[-.]\d{3}[-.]\d{4}\b)re"};
constinit LazyRegex kIbanInTextRe{R"re(\b[A-Z]{2}\d{2}(?:[ ]?[A-Z0-9]){11,30}\b)re"};
constinit LazyRegex kCardInTextRe{R"re(\b\d(?:[ -]?\d){12,18}\b)re"};
constinit LazyRegex kUpsTrackingRe{R"re(\b1Z[0-9A-Z]{16}\b)re"};
constinit LazyRegex kUspsTrackingRe{
    R"re(\b9[2-5]\d{2}[ ]?\d{4}[ ]?\d{4}[ ]?\d{4}[ ]?\d{4}(?:[ ]?\d{2})?\b)re"};
constinit LazyRegex kTrackingPhraseRe{
    R"re((?i)\btrack(?:ing)?(?:\s*(?:number|no|#|id))?\s*[:\s]\s*([0-9]{10,22})\b)re"};
constinit LazyRegex kOtpPhraseRe{
    R"re((?i)\b(?:verification|auth(?:entication)?|one[- ]?time|2fa|login|security)\s+code\b\D{0,20}(\d{4,8})\b|\b(?:code|otp|passcode)\s*(?:is|:)\s*(\d{4,8})\b)re"};

// Lines and structure.
constinit LazyRegex kKeyLineRe{R"re((?m)^[ \t]*[A-Za-z0-9_.-]+:\s)re"};
constinit LazyRegex kProseColonLineRe{R"re((?m)^[ \t]*[A-Za-z][\w'.-]*:\s+\S+\s+\S+\s+\S)re"};
constinit LazyRegex kIniSectionLineRe{R"re((?m)^\[[^\]\n]+\]\s*$)re"};
constinit LazyRegex kCheckboxLineRe{R"re((?m)^\s*(?:[-*+]\s+)?\[[ xX]?\]\s+\S)re"};
constinit LazyRegex kTodoLineRe{R"re((?mi)^\s*(?:#+\s*)?(?:todo|to-do)\b)re"};
constinit LazyRegex kMdHeadingRe{R"re((?m)^#{1,6} \S)re"};
constinit LazyRegex kMdLinkRe{R"re(\[[^\]]+\]\([^)]+\))re"};
constinit LazyRegex kMdBulletRe{R"re((?m)^[-*] \S)re"};
constinit LazyRegex kCodeKeywordRe{
    R"re((?m)\b(fn|def|function|class|struct|impl|import|return|const|let|var|pub|void|if|else|for|while)\b)re"};
constinit LazyRegex kCodeLineEndRe{R"re((?m)[;{}]\s*$)re"};
constinit LazyRegex kCodeOperatorRe{R"re((=>|->|::|!=|==))re"};
constinit LazyRegex kIsoTimestampLineRe{
    R"re((?m)^[\[\(]?\d{4}[-/]\d{2}[-/]\d{2}[ T]\d{2}:\d{2})re"};
constinit LazyRegex kSyslogLineRe{R"re((?m)^[A-Z][a-z]{2} +\d{1,2} \d{2}:\d{2}:\d{2} )re"};
constinit LazyRegex kLogLevelRe{R"re(\b(ERROR|WARN(ING)?|INFO|DEBUG|TRACE|FATAL|PANIC)\b)re"};
// Multi-line, so that the two frame-line anchors hold at the start of every line.
constinit LazyRegex kStackTraceRe{
    R"re((?m)(Traceback \(most recent call last\)|^\s+at [\w.$<>]+\(|panicked at |^\s+File \x22))re"};

// Credentials. The fixed prefixes are the ones each service publishes for the kind of key.
// The credential name may end a longer identifier (AWS_SECRET_ACCESS_KEY, DB_PASSWORD, apiToken):
// nothing is asked of what comes before it, only that the name ends a word.
constinit LazyRegex kAssignedSecretRe{
    R"re((?i)(api[_-]?key|apikey|secret[_-]?key|client[_-]?secret|access[_-]?key|secret|token|passwd|password|auth)\b["']?\s*[:=]\s*["']?([A-Za-z0-9+/=_.\-]{12,128}))re"};
// AWS key and identifier kinds: access keys (AKIA, ASIA), IAM user/group/role/policy and
// instance-profile ids (AIDA, AGPA, AROA, ANPA, ANVA, AIPA) and the older A3T* form.
constinit LazyRegex kAwsAccessKeyRe{
    R"re(\b(?:A3T[A-Z0-9]|AKIA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA|ASIA)[A-Z0-9]{16}\b)re"};
// Tokens that may end in '-' or '_' cannot close with \b (there is none after a '-' before a
// space or the end): they close with "not followed by a token character" (a word character or
// '-'), written as the token in a group and one more character that is none, or the end.
//
// Classic tokens gh[pousr]_ (personal, OAuth, user-to-server, server-to-server, refresh) and
// fine-grained personal access tokens github_pat_.
constinit LazyRegex kGithubTokenRe{
    R"re(\b(?:(gh[pousr]_[A-Za-z0-9]{20,})\b|(github_pat_[A-Za-z0-9_]{20,})(?:[^\w\-]|$)))re"};
constinit LazyRegex kGitlabTokenRe{R"re(\b(glpat-[A-Za-z0-9_\-]{20,})(?:[^\w\-]|$))re"};
// xoxb (bot), xoxa (app), xoxp (user), xoxr (refresh), xoxs (session).
constinit LazyRegex kSlackTokenRe{R"re(\b(xox[baprs]-[A-Za-z0-9\-]{10,})(?:[^\w\-]|$))re"};
// Secret (sk_), publishable (pk_) and restricted (rk_) keys, live or test mode.
constinit LazyRegex kStripeKeyRe{R"re(\b(?:sk|pk|rk)_(?:live|test)_[A-Za-z0-9]{16,}\b)re"};
constinit LazyRegex kGoogleApiKeyRe{R"re(\b(AIza[A-Za-z0-9_\-]{35})(?:[^\w\-]|$))re"};
constinit LazyRegex kAnthropicKeyRe{R"re(\b(sk-ant-[A-Za-z0-9_\-]{20,})(?:[^\w\-]|$))re"};
// sk-, optionally sk-proj-, with the base64 of "OpenAI" (T3BlbkFJ) inside the key.
constinit LazyRegex kOpenaiKeyRe{
    R"re(\bsk-(?:proj-)?[A-Za-z0-9]{20,}T3BlbkFJ[A-Za-z0-9]{20,}\b)re"};
constinit LazyRegex kNpmTokenRe{R"re(\bnpm_[A-Za-z0-9]{36}\b)re"};
// SG., the key's id and its secret, both base64url (a final '-' or '_' included).
constinit LazyRegex kSendgridKeyRe{
    R"re(\b(SG\.[A-Za-z0-9_\-]{16,32}\.[A-Za-z0-9_\-]{16,64})(?:[^\w\-]|$))re"};
constinit LazyRegex kTwilioKeyRe{R"re(\bSK[0-9a-f]{32}\b)re"};
// "eyJ" begins the base64url form of a JSON object's opening brace and quote.
constinit LazyRegex kJwtRe{R"re(\beyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]*)re"};
// RFC 7468 label "<type> PRIVATE KEY" (PRIVATE KEY, RSA, EC, DSA, OPENSSH, ENCRYPTED ...).
constinit LazyRegex kPrivateKeyBlockRe{R"re(-----BEGIN [A-Z ]*PRIVATE KEY-----)re"};
constinit LazyRegex kPrivateKeyEndRe{R"re(-----END [A-Z ]*PRIVATE KEY-----)re"};

#define VESK_PATTERN(name) NamedPattern{#name, &name}
const NamedPattern kStageAPatterns[] = {
    VESK_PATTERN(kUrlWholeRe),        VESK_PATTERN(kEmailWholeRe),
    VESK_PATTERN(kPhoneWholeRe),      VESK_PATTERN(kHexColorWholeRe),
    VESK_PATTERN(kPosixPathWholeRe),  VESK_PATTERN(kWindowsPathWholeRe),
    VESK_PATTERN(kUuidWholeRe),       VESK_PATTERN(kSemverWholeRe),
    VESK_PATTERN(kDateWholeRe),       VESK_PATTERN(kLatlongWholeRe),
    VESK_PATTERN(kEthWholeRe),        VESK_PATTERN(kBitcoinWholeRe),
    VESK_PATTERN(kIbanWholeRe),       VESK_PATTERN(kShortCodeWholeRe),
    VESK_PATTERN(kMacWholeRe),        VESK_PATTERN(kVinWholeRe),
    VESK_PATTERN(kCardWholeRe),       VESK_PATTERN(kTokenWholeRe),
    VESK_PATTERN(kHttpUrlInTextRe),   VESK_PATTERN(kAnySchemeUrlRe),
    VESK_PATTERN(kEmailInTextRe),     VESK_PATTERN(kPhoneInTextRe),
    VESK_PATTERN(kIbanInTextRe),      VESK_PATTERN(kCardInTextRe),
    VESK_PATTERN(kUpsTrackingRe),     VESK_PATTERN(kUspsTrackingRe),
    VESK_PATTERN(kTrackingPhraseRe),  VESK_PATTERN(kOtpPhraseRe),
    VESK_PATTERN(kKeyLineRe),         VESK_PATTERN(kProseColonLineRe),
    VESK_PATTERN(kIniSectionLineRe),  VESK_PATTERN(kCheckboxLineRe),
    VESK_PATTERN(kTodoLineRe),        VESK_PATTERN(kMdHeadingRe),
    VESK_PATTERN(kMdLinkRe),          VESK_PATTERN(kMdBulletRe),
    VESK_PATTERN(kCodeKeywordRe),     VESK_PATTERN(kCodeLineEndRe),
    VESK_PATTERN(kCodeOperatorRe),    VESK_PATTERN(kIsoTimestampLineRe),
    VESK_PATTERN(kSyslogLineRe),      VESK_PATTERN(kLogLevelRe),
    VESK_PATTERN(kStackTraceRe),      VESK_PATTERN(kAssignedSecretRe),
    VESK_PATTERN(kAwsAccessKeyRe),    VESK_PATTERN(kGithubTokenRe),
    VESK_PATTERN(kGitlabTokenRe),     VESK_PATTERN(kSlackTokenRe),
    VESK_PATTERN(kStripeKeyRe),       VESK_PATTERN(kGoogleApiKeyRe),
    VESK_PATTERN(kAnthropicKeyRe),    VESK_PATTERN(kOpenaiKeyRe),
    VESK_PATTERN(kNpmTokenRe),        VESK_PATTERN(kSendgridKeyRe),
    VESK_PATTERN(kTwilioKeyRe),       VESK_PATTERN(kJwtRe),
    VESK_PATTERN(kPrivateKeyBlockRe), VESK_PATTERN(kPrivateKeyEndRe),
};
#undef VESK_PATTERN
const size_t kStageAPatternCount = sizeof(kStageAPatterns) / sizeof(kStageAPatterns[0]);

}  // namespace vesk
