#include "text/rules.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace rules_test {

using namespace std::string_literals;

Vote v(const char* category, const char* signal, float score) {
  return make_vote(category, signal, score, Stage::AText);
}

std::string nested_arrays(int depth) {
  return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

const char* kPrettyJson =
    "{\n"
    "  \"name\": \"vesk\",\n"
    "  \"nested\": {\n"
    "    \"a\": 1,\n"
    "    \"b\": [true, null]\n"
    "  }\n"
    "}";

TEST(RuleVotes, Table) {
  struct Case { std::string text; float w; std::vector<Vote> votes; };
  const Case cases[] = {
      {" \n\t", 1.0f, {}},
      {"https://example.com/a?b=1", 1.0f, {v("url", "rule:url", 0.97f)}},
      {"https://example.com/a?b=1", 0.5f, {v("url", "rule:url", 0.485f)}},
      {"  https://example.com  \n", 0.25f, {v("url", "rule:url", 0.5f * 0.97f)}},
      // A credential keeps its full confidence in OCR text.
      {"AKIAIOSFODNN7EXAMPLE", 0.5f, {v("api_key", "rule:aws_access_key", 0.97f)}},
      // Equal confidences: the later hit in start order names the kind.
      {"ghp_a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8 AKIAIOSFODNN7EXAMPLE", 1.0f,
       {v("api_key", "rule:aws_access_key", 0.97f)}},
      {"AKIAIOSFODNN7EXAMPLE ghp_a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8", 1.0f,
       {v("api_key", "rule:github_token", 0.97f)}},
      // A higher confidence wins over a later, weaker hit.
      {"AKIAIOSFODNN7EXAMPLE password=Zx81kLm2Qp93", 1.0f,
       {v("api_key", "rule:aws_access_key", 0.97f)}},
      {"q8Zr2Lk9Vb4Nw7Xc1Mp5Ty3H", 1.0f, {v("secret_other", "rule:high_entropy_token", 0.9f)}},
      {"1Z999AA10123456784 9400100000000000000000", 0.5f,
       {v("tracking_number", "rule:ups_tracking", 0.97f)}},
      {"9400 1000 0000 0000 0000 00", 0.5f,
       {v("tracking_number", "rule:usps_tracking", 0.95f)}},
      {"Tracking number: 123456789012", 0.5f,
       {v("tracking_number", "rule:tracking_context", 0.9f)}},
      {"Your verification code is 482913", 0.5f, {v("otp_code", "rule:otp_context", 0.9f)}},
      {"123456", 1.0f, {v("otp_code", "rule:otp_bare", 0.65f)}},
      {"123 456", 0.5f, {v("otp_code", "rule:otp_bare", 0.65f * 0.5f)}},
      // Pretty JSON: code_score 2 (brace line ends, four-space indent) but no code vote.
      {kPrettyJson, 1.0f, {v("structured_data", "format:json", 0.9f)}},
      {"{\"a\": \"x == y\",\n    \"b\": {\n}\n}", 0.5f,
       {v("structured_data", "format:json", 0.9f * 0.5f), v("code", "format:code_density", 0.3f)}},
      {"[1, 2", 1.0f, {}},
      {"[main]\nkey=1", 1.0f, {}},
      {"[main]\nkey=1\nother=2", 1.0f, {v("structured_data", "format:ini", 0.6f)}},
      {"[main]\nkey: 1\nother=2", 1.0f, {v("structured_data", "format:ini", 0.6f)}},
      {"[package]\nname = \"x\"", 1.0f, {}},
      {"[package]\nname = \"x\"\nversion = \"1\"", 1.0f, {v("structured_data", "format:toml", 0.6f)}},
      {"a: 1\nb: 2\nc: 3", 1.0f, {v("structured_data", "format:yaml", 0.6f)}},
      {"Note: this is fine\nTodo: buy more milk\nIdea: write it down", 1.0f, {}},
      {"a,b\nc,d", 1.0f, {v("structured_data", "format:csv", 0.6f)}},
      {"a,b\r\nc,d\r\ne,f", 0.5f, {v("structured_data", "format:csv", 0.3f)}},
      {"a,b\nc,d,e", 1.0f, {}},
      {"a\nb", 1.0f, {}},
      {"1,2\n3,4\n5,6\n7,8\n9,0\n1,2\n3,4\n5,6\n7,8\n9,0\n1,2,3", 1.0f,
       {v("structured_data", "format:csv", 0.6f)}},
      {"<note>hi</note>", 1.0f, {v("structured_data", "format:xml", 0.65f)}},
      {"<br/>", 1.0f, {}},
      {"2024-05-17 10:11:12 ERROR disk full", 1.0f, {v("log_line", "format:log_timestamps", 0.6f)}},
      {"2024-05-17 10:11:12 disk full", 1.0f, {}},
      {"2024-05-17 10:11:12 disk full\nMay 17 10:11:13 host again", 0.5f,
       {v("log_line", "format:timestamp_lines", 0.25f)}},
      {"2024-05-17 10:11:12 starting\nTraceback (most recent call last):\nboom", 1.0f,
       {v("log_line", "format:stack_trace", 0.55f)}},
      {"fn main() {\n    let x = a::b();\n}", 1.0f, {v("code", "format:code_density", 0.6f)}},
      {"x = 1;\ny = a::b;", 1.0f, {v("code", "format:code_density", 0.5f)}},
      {"# Title [a](b)", 1.0f, {}},
      {"# Title\nsee [a](b)", 0.5f, {v("note_prose", "format:markdown", 0.45f * 0.5f)}},
      {"```\nx\n```", 1.0f, {}},
      {"- one\n- two\n```", 1.0f, {v("note_prose", "format:markdown", 0.45f)}},
  };
  for (const Case& c : cases) EXPECT_EQ(rule_votes(c.text, c.w), c.votes) << c.text;
}

TEST(RuleVotes, VoteOrderFollowsTheRules) {
  // A log line with a credential assignment and code-like ends: credential, log, code.
  std::vector<Vote> votes =
      rule_votes("2024-05-17 10:11:12 ERROR token=Zx81kLm2Qp93;\n2024-05-17 10:11:13 INFO x::y;", 1.0f);
  ASSERT_EQ(votes.size(), 3u);
  EXPECT_EQ(votes[0], v("api_key", "rule:assigned_secret", 0.95f));
  EXPECT_EQ(votes[1].signal, "format:log_timestamps");
  EXPECT_EQ(votes[2], v("code", "format:code_density", 0.5f));
}

TEST(DetectFormat, JsonNestingLimit) {
  EXPECT_EQ(detect_format(nested_arrays(127)), (FormatGuess{"json", "format:json", 0.9f}));
  EXPECT_EQ(detect_format(nested_arrays(128)), std::nullopt);
  // A million opening brackets: a quick "not JSON", never a stack overflow.
  EXPECT_FALSE(is_json_document(std::string(1000000, '[')));
  EXPECT_FALSE(is_json_document("[1e400]"));
  EXPECT_FALSE(is_json_document("[\"\\ud800\"]"));
  EXPECT_FALSE(is_json_document("\"just a string\""));
  EXPECT_FALSE(is_json_document("{} x"));
  EXPECT_TRUE(is_json_document("{\"a\": [1, 2.5, \"x\"]} \r\n"));
}

TEST(CodeScoreAndMarkdown, Indicators) {
  EXPECT_EQ(code_score("plain words"), 0u);
  EXPECT_EQ(code_score(kPrettyJson), 2u);
  EXPECT_EQ(code_score("if (a == b) {\n\treturn;\n}"), 4u);
  EXPECT_FALSE(looks_like_markdown("# Title [a](b)"));
  EXPECT_TRUE(looks_like_markdown("# Title\n[a](b)"));
  EXPECT_TRUE(looks_like_markdown("```x``` [a](b)"));
  EXPECT_FALSE(looks_like_markdown("- a\n-b"));
  EXPECT_EQ(comma_counts({"a,b", "", ",,,"}), (std::vector<size_t>{1, 0, 3}));
}

TEST(RuleVotes, BadInputStaysFast) {
  // Ten megabytes without a line break, NUL bytes, invalid UTF-8, pathological repetitions.
  std::string big(10 << 20, 'a');
  EXPECT_TRUE(rule_votes(big, 1.0f).empty());
  std::string mixed;
  for (int i = 0; i < 200000; ++i) mixed += "a:\xFF\0 [x](y) ==;{\n"s;
  EXPECT_FALSE(rule_votes(mixed, 1.0f).empty());
  std::string keys;
  for (int i = 0; i < 100000; ++i) keys += "password=Zx81kLm2Qp93 AKIAIOSFODNN7EXAMPLE ";
  EXPECT_EQ(rule_votes(keys, 1.0f)[0].signal, "rule:aws_access_key");
}

}  // namespace rules_test
}  // namespace vesk
