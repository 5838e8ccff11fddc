#include "text/patterns.h"

namespace vesk {

// Whole-text values.
constinit LazyRegex URL_WHOLE_RE{R"re((?i)^https?://\S+$)re"};
constinit LazyRegex EMAIL_WHOLE_RE{
    R"re(^[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}$)re"};
constinit LazyRegex PHONE_WHOLE_RE{R"re(^[+(]?\d[\d\s().-]{5,18}\d$)re"};
constinit LazyRegex HEX_COLOR_WHOLE_RE{
    R"re(^#([0-9A-Fa-f]{3}|[0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})$)re"};
constinit LazyRegex POSIX_PATH_WHOLE_RE{R"re(^(/|~/)[^ \n]+$)re"};
constinit LazyRegex WINDOWS_PATH_WHOLE_RE{R"re(^(?:[A-Za-z]:[\\/]|\\\\\w)[^<>:"|?*\n]*$)re"};
constinit LazyRegex UUID_WHOLE_RE{
    R"re(^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$)re"};
constinit LazyRegex SEMVER_WHOLE_RE{R"re(^[vV]?\d+\.\d+\.\d+([-+][0-9A-Za-z.\-]+)?$)re"};
constinit LazyRegex DATE_WHOLE_RE{
    R"re(^(\d{4}[-/.]\d{1,2}[-/.]\d{1,2}|\d{1,2}[-/.]\d{1,2}[-/.]\d{4})$)re"};
constinit LazyRegex LATLONG_WHOLE_RE{R"re(^(-?\d{1,2}(?:\.\d+)?),\s*(-?\d{1,3}(?:\.\d+)?)$)re"};
constinit LazyRegex ETH_WHOLE_RE{R"re(^0x[0-9a-fA-F]{40}$)re"};
constinit LazyRegex BITCOIN_WHOLE_RE{
    R"re(^(bc1[ac-hj-np-z02-9]{20,60}|[13][A-HJ-NP-Za-km-z1-9]{25,34})$)re"};
constinit LazyRegex IBAN_WHOLE_RE{R"re(^[A-Z]{2}\d{2}[A-Z0-9]{10,30}$)re"};
constinit LazyRegex SHORT_CODE_WHOLE_RE{R"re(^\d{5,6}$|^\d{3}[ -]\d{3}$)re"};
constinit LazyRegex MAC_WHOLE_RE{R"re(^([0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}$)re"};
constinit LazyRegex VIN_WHOLE_RE{R"re(^[A-HJ-NPR-Z0-9]{17}$)re"};
constinit LazyRegex CARD_WHOLE_RE{R"re(^[0-9][0-9 \-]{11,21}[0-9]$)re"};
constinit LazyRegex TOKEN_WHOLE_RE{R"re(^[A-Za-z0-9+/=_.\-]{20,128}$)re"};

// Mentions inside a text.
constinit LazyRegex HTTP_URL_IN_TEXT_RE{R"re((?i)\bhttps?://\S+)re"};
constinit LazyRegex ANY_SCHEME_URL_RE{R"re((?i)\b[a-z][a-z0-9+.-]*://\S+)re"};
constinit LazyRegex EMAIL_IN_TEXT_RE{
    R"re(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}\b)re"};
constinit LazyRegex PHONE_IN_TEXT_RE{
    R"re(\+\d[\d ().-]{7,}\d|\(\d{3}\)[ ]?\d{3}[-. ]\d{4}|\b\d{3}[-.]\d{3}[-.]\d{4}\b)re"};
constinit LazyRegex IBAN_IN_TEXT_RE{R"re(\b[A-Z]{2}\d{2}(?:[ ]?[A-Z0-9]){11,30}\b)re"};
constinit LazyRegex CARD_IN_TEXT_RE{R"re(\b\d(?:[ -]?\d){12,18}\b)re"};
constinit LazyRegex UPS_TRACKING_RE{R"re(\b1Z[0-9A-Z]{16}\b)re"};
constinit LazyRegex USPS_TRACKING_RE{
    R"re(\b9[2-5]\d{2}[ ]?\d{4}[ ]?\d{4}[ ]?\d{4}[ ]?\d{4}(?:[ ]?\d{2})?\b)re"};
constinit LazyRegex TRACKING_PHRASE_RE{
    R"re((?i)\btrack(?:ing)?(?:\s*(?:number|no|#|id))?\s*[:\s]\s*([0-9]{10,22})\b)re"};
constinit LazyRegex OTP_PHRASE_RE{
    R"re((?i)\b(?:verification|auth(?:entication)?|one[- ]?time|2fa|login|security)\s+code\b\D{0,20}(\d{4,8})\b|\b(?:code|otp|passcode)\s*(?:is|:)\s*(\d{4,8})\b)re"};

// Lines and structure.
constinit LazyRegex KEY_LINE_RE{R"re((?m)^[ \t]*[A-Za-z0-9_.-]+:\s)re"};
constinit LazyRegex PROSE_COLON_LINE_RE{R"re((?m)^[ \t]*[A-Za-z][\w'.-]*:\s+\S+\s+\S+\s+\S)re"};
constinit LazyRegex INI_SECTION_LINE_RE{R"re((?m)^\[[^\]\n]+\]\s*$)re"};
constinit LazyRegex CHECKBOX_LINE_RE{R"re((?m)^\s*(?:[-*+]\s+)?\[[ xX]?\]\s+\S)re"};
constinit LazyRegex TODO_LINE_RE{R"re((?mi)^\s*(?:#+\s*)?(?:todo|to-do)\b)re"};
constinit LazyRegex MD_HEADING_RE{R"re((?m)^#{1,6} \S)re"};
constinit LazyRegex MD_LINK_RE{R"re(\[[^\]]+\]\([^)]+\))re"};
constinit LazyRegex MD_BULLET_RE{R"re((?m)^[-*] \S)re"};
constinit LazyRegex CODE_KEYWORD_RE{
    R"re((?m)\b(fn|def|function|class|struct|impl|import|return|const|let|var|pub|void|if|else|for|while)\b)re"};
constinit LazyRegex CODE_LINE_END_RE{R"re((?m)[;{}]\s*$)re"};
constinit LazyRegex CODE_OPERATOR_RE{R"re((=>|->|::|!=|==))re"};
constinit LazyRegex ISO_TIMESTAMP_LINE_RE{
    R"re((?m)^[\[\(]?\d{4}[-/]\d{2}[-/]\d{2}[ T]\d{2}:\d{2})re"};
constinit LazyRegex SYSLOG_LINE_RE{R"re((?m)^[A-Z][a-z]{2} +\d{1,2} \d{2}:\d{2}:\d{2} )re"};
constinit LazyRegex LOG_LEVEL_RE{R"re(\b(ERROR|WARN(ING)?|INFO|DEBUG|TRACE|FATAL|PANIC)\b)re"};
// Multi-line, so that the two frame-line anchors hold at the start of every line.
constinit LazyRegex STACK_TRACE_RE{
    R"re((?m)(Traceback \(most recent call last\)|^\s+at [\w.$<>]+\(|panicked at |^\s+File \x22))re"};

// Credentials. The fixed prefixes are the ones each service publishes for the kind of key.
// The credential name may end a longer identifier (AWS_SECRET_ACCESS_KEY, DB_PASSWORD, apiToken):
// nothing is asked of what comes before it, only that the name ends a word.
constinit LazyRegex ASSIGNED_SECRET_RE{
    R"re((?i)(api[_-]?key|apikey|secret[_-]?key|client[_-]?secret|access[_-]?key|secret|token|passwd|password|auth)\b["']?\s*[:=]\s*["']?([A-Za-z0-9+/=_.\-]{12,128}))re"};
// AWS key and identifier kinds: access keys (AKIA, ASIA), IAM user/group/role/policy and
// instance-profile ids (AIDA, AGPA, AROA, ANPA, ANVA, AIPA) and the older A3T* form.
constinit LazyRegex AWS_ACCESS_KEY_RE{
    R"re(\b(?:A3T[A-Z0-9]|AKIA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA|ASIA)[A-Z0-9]{16}\b)re"};
// Tokens that may end in '-' or '_' cannot close with \b (there is none after a '-' before a
// space or the end): they close with "not followed by a token character" (a word character or
// '-'), written as the token in a group and one more character that is none, or the end.
//
// Classic tokens gh[pousr]_ (personal, OAuth, user-to-server, server-to-server, refresh) and
// fine-grained personal access tokens github_pat_.
constinit LazyRegex GITHUB_TOKEN_RE{
    R"re(\b(?:(gh[pousr]_[A-Za-z0-9]{20,})\b|(github_pat_[A-Za-z0-9_]{20,})(?:[^\w\-]|$)))re"};
constinit LazyRegex GITLAB_TOKEN_RE{R"re(\b(glpat-[A-Za-z0-9_\-]{20,})(?:[^\w\-]|$))re"};
// xoxb (bot), xoxa (app), xoxp (user), xoxr (refresh), xoxs (session).
constinit LazyRegex SLACK_TOKEN_RE{R"re(\b(xox[baprs]-[A-Za-z0-9\-]{10,})(?:[^\w\-]|$))re"};
// Secret (sk_), publishable (pk_) and restricted (rk_) keys, live or test mode.
constinit LazyRegex STRIPE_KEY_RE{R"re(\b(?:sk|pk|rk)_(?:live|test)_[A-Za-z0-9]{16,}\b)re"};
constinit LazyRegex GOOGLE_API_KEY_RE{R"re(\b(AIza[A-Za-z0-9_\-]{35})(?:[^\w\-]|$))re"};
constinit LazyRegex ANTHROPIC_KEY_RE{R"re(\b(sk-ant-[A-Za-z0-9_\-]{20,})(?:[^\w\-]|$))re"};
// sk-, optionally sk-proj-, with the base64 of "OpenAI" (T3BlbkFJ) inside the key.
constinit LazyRegex OPENAI_KEY_RE{
    R"re(\bsk-(?:proj-)?[A-Za-z0-9]{20,}T3BlbkFJ[A-Za-z0-9]{20,}\b)re"};
constinit LazyRegex NPM_TOKEN_RE{R"re(\bnpm_[A-Za-z0-9]{36}\b)re"};
constinit LazyRegex SENDGRID_KEY_RE{
    R"re(\bSG\.[A-Za-z0-9_\-]{16,32}\.[A-Za-z0-9_\-]{16,64}\b)re"};
constinit LazyRegex TWILIO_KEY_RE{R"re(\bSK[0-9a-f]{32}\b)re"};
// "eyJ" begins the base64url form of a JSON object's opening brace and quote.
constinit LazyRegex JWT_RE{R"re(\beyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]*)re"};
// RFC 7468 label "<type> PRIVATE KEY" (PRIVATE KEY, RSA, EC, DSA, OPENSSH, ENCRYPTED ...).
constinit LazyRegex PRIVATE_KEY_BLOCK_RE{R"re(-----BEGIN [A-Z ]*PRIVATE KEY-----)re"};
constinit LazyRegex PRIVATE_KEY_END_RE{R"re(-----END [A-Z ]*PRIVATE KEY-----)re"};

#define VESK_PATTERN(name) NamedPattern{#name, &name}
const NamedPattern kStageAPatterns[] = {
    VESK_PATTERN(URL_WHOLE_RE),        VESK_PATTERN(EMAIL_WHOLE_RE),
    VESK_PATTERN(PHONE_WHOLE_RE),      VESK_PATTERN(HEX_COLOR_WHOLE_RE),
    VESK_PATTERN(POSIX_PATH_WHOLE_RE), VESK_PATTERN(WINDOWS_PATH_WHOLE_RE),
    VESK_PATTERN(UUID_WHOLE_RE),       VESK_PATTERN(SEMVER_WHOLE_RE),
    VESK_PATTERN(DATE_WHOLE_RE),       VESK_PATTERN(LATLONG_WHOLE_RE),
    VESK_PATTERN(ETH_WHOLE_RE),        VESK_PATTERN(BITCOIN_WHOLE_RE),
    VESK_PATTERN(IBAN_WHOLE_RE),       VESK_PATTERN(SHORT_CODE_WHOLE_RE),
    VESK_PATTERN(MAC_WHOLE_RE),        VESK_PATTERN(VIN_WHOLE_RE),
    VESK_PATTERN(CARD_WHOLE_RE),       VESK_PATTERN(TOKEN_WHOLE_RE),
    VESK_PATTERN(HTTP_URL_IN_TEXT_RE), VESK_PATTERN(ANY_SCHEME_URL_RE),
    VESK_PATTERN(EMAIL_IN_TEXT_RE),    VESK_PATTERN(PHONE_IN_TEXT_RE),
    VESK_PATTERN(IBAN_IN_TEXT_RE),     VESK_PATTERN(CARD_IN_TEXT_RE),
    VESK_PATTERN(UPS_TRACKING_RE),     VESK_PATTERN(USPS_TRACKING_RE),
    VESK_PATTERN(TRACKING_PHRASE_RE),  VESK_PATTERN(OTP_PHRASE_RE),
    VESK_PATTERN(KEY_LINE_RE),         VESK_PATTERN(PROSE_COLON_LINE_RE),
    VESK_PATTERN(INI_SECTION_LINE_RE), VESK_PATTERN(CHECKBOX_LINE_RE),
    VESK_PATTERN(TODO_LINE_RE),        VESK_PATTERN(MD_HEADING_RE),
    VESK_PATTERN(MD_LINK_RE),          VESK_PATTERN(MD_BULLET_RE),
    VESK_PATTERN(CODE_KEYWORD_RE),     VESK_PATTERN(CODE_LINE_END_RE),
    VESK_PATTERN(CODE_OPERATOR_RE),    VESK_PATTERN(ISO_TIMESTAMP_LINE_RE),
    VESK_PATTERN(SYSLOG_LINE_RE),      VESK_PATTERN(LOG_LEVEL_RE),
    VESK_PATTERN(STACK_TRACE_RE),      VESK_PATTERN(ASSIGNED_SECRET_RE),
    VESK_PATTERN(AWS_ACCESS_KEY_RE),   VESK_PATTERN(GITHUB_TOKEN_RE),
    VESK_PATTERN(GITLAB_TOKEN_RE),     VESK_PATTERN(SLACK_TOKEN_RE),
    VESK_PATTERN(STRIPE_KEY_RE),       VESK_PATTERN(GOOGLE_API_KEY_RE),
    VESK_PATTERN(ANTHROPIC_KEY_RE),    VESK_PATTERN(OPENAI_KEY_RE),
    VESK_PATTERN(NPM_TOKEN_RE),        VESK_PATTERN(SENDGRID_KEY_RE),
    VESK_PATTERN(TWILIO_KEY_RE),       VESK_PATTERN(JWT_RE),
    VESK_PATTERN(PRIVATE_KEY_BLOCK_RE), VESK_PATTERN(PRIVATE_KEY_END_RE),
};
#undef VESK_PATTERN
const size_t kStageAPatternCount = sizeof(kStageAPatterns) / sizeof(kStageAPatterns[0]);

}  // namespace vesk
