#include "text/secrets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "text/patterns.h"
#include "text/text_samples.h"

namespace vesk {
namespace secrets_test {

struct FoundSecret {
  std::string kind;
  std::string text;
  bool operator==(const FoundSecret&) const = default;
};

std::vector<FoundSecret> secrets_in(const std::string& text) {
  std::vector<FoundSecret> out;
  for (const SecretHit& h : scan_secrets(text)) {
    out.push_back({std::string(h.kind), text.substr(h.start, h.end - h.start)});
  }
  return out;
}

void PrintTo(const FoundSecret& f, std::ostream* os) { *os << f.kind << ":" << f.text; }

using test_support::kJwt;

// Each vendor form with a realistic fake and a near miss that must not be taken for it.
TEST(ScanSecrets, VendorPrefixes) {
  struct Case { std::string kind; std::string key; std::string near_miss; };
  const std::string b16 = "IOSFODNN7EXAMPLE";
  const std::string a36 = "a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8";
  const Case cases[] = {
      {"aws_access_key", "AKIA" + b16, "AKIA" + b16.substr(1)},
      {"aws_access_key", "ASIA" + b16, "ASIB" + b16},
      {"aws_access_key", "AIDA" + b16, "AIDA" + b16 + "X"},
      {"aws_access_key", "AGPA" + b16, "agpa" + b16},
      {"aws_access_key", "AROA" + b16, "AROB" + b16},
      {"aws_access_key", "AIPA" + b16, "AIPZ" + b16},
      {"aws_access_key", "ANPA" + b16, "ANPB" + b16},
      {"aws_access_key", "ANVA" + b16, "ANVB" + b16},
      {"aws_access_key", "A3TX" + b16, "A3Tx" + b16},
      {"github_token", "ghp_" + a36, "ghx_" + a36},
      {"github_token", "gho_" + a36, "gho_" + a36.substr(0, 19)},
      {"github_token", "ghu_" + a36, "ghu-" + a36},
      {"github_token", "ghs_" + a36, "ghs_" + a36 + "_x"},
      {"github_token", "ghr_" + a36, "GHR_" + a36},
      {"github_token", "github_pat_11ABCDEFG0aBcDeFgHiJkL_mNoPqRsTuVwXyZ0123456789",
       "github_pat11ABCDEFG0aBcDeFgHiJkLmNoPqRsTuV"},
      {"gitlab_pat", "glpat-xR7_kQ2m-Vb9Zt4Lw8Np", "glpat_xR7kQ2mVb9Zt4Lw8Np1"},
      {"slack_token", "xoxb-2048-4096-aB3dE5fG7h", "xoxz-2048-4096-aB3dE5fG7h"},
      {"slack_token", "xoxp-1234567890", "xoxp-12345678"},
      {"slack_token", "xoxa-2-aB3dE5fG7hJ", "xox-2-aB3dE5fG7hJ9"},
      {"slack_token", "xoxr-2-aB3dE5fG7hJ", "xoxc-2-aB3dE5fG7hJ"},
      {"slack_token", "xoxs-2-aB3dE5fG7hJ", "xoxS-2-aB3dE5fG7hJ"},
      {"stripe_key", "sk_live_4eC39HqLyjWDarjtT1zdp7dc", "sk_prod_4eC39HqLyjWDarjtT1zdp7dc"},
      {"stripe_key", "pk_test_TYooMQauvdEDq54NiTphI7jx", "pk_test_TYooMQauvdEDq54"},
      {"stripe_key", "rk_live_51HqLyjWDarjtT1zdp7dc", "rk_live_51Hq-LyjWDarjtT1zdp7dc"},
      {"google_api_key", "AIzaSyDaGmWKa4JsXZ-HjGw7ISLn_3namBGewQe",
       "AIzaSyDaGmWKa4JsXZ-HjGw7ISLn_3namBGewQ"},
      {"anthropic_key", "sk-ant-api03-Xq9_Rk2Lm7Vb4Nw1Zc8Tp", "sk-ant-api03-Xq9_Rk2"},
      {"openai_key", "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",
       "sk-Ab12Cd34Ef56Gh78Ij90T3BlbkFXKl12Mn34Op56Qr78St90"},
      {"openai_key", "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",
       "sk-proj-Ab12Cd34Ef56Gh78Ij90T3BlbkFJKl12Mn34"},
      {"npm_token", "npm_" + a36, "npm_" + a36.substr(1)},
      {"sendgrid_key", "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",
       "SG.ngeVfQFYQlKU0uf.TwL2iGABf9DHoTf-09kqeF8tAmbihYzrnopKc-1s5cr"},
      {"twilio_key", "SK0123456789abcdef0123456789abcdef",
       "SK0123456789ABCDEF0123456789ABCDEF"},
      {"jwt", kJwt, "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9"},
  };
  for (const Case& c : cases) {
    std::string text = "key: " + c.key + " end";
    std::vector<FoundSecret> hits = secrets_in(text);
    ASSERT_FALSE(hits.empty()) << c.key;
    EXPECT_EQ(hits[0], (FoundSecret{c.kind, c.key}));
    bool same_kind = false;
    for (const FoundSecret& f : secrets_in("key: " + c.near_miss + " end")) same_kind |= f.kind == c.kind;
    EXPECT_FALSE(same_kind) << c.near_miss;
  }
}

// Keys of the kinds whose last character may be '-' or '_' are found whole at the end of the
// text, before a space and before a quote; glued to one more token character they are a longer
// token, never reported cut short.
TEST(ScanSecrets, KeysEndingInHyphenOrUnderscore) {
  const std::vector<FoundSecret> keys = {
      {"google_api_key", "AIzaSyDaGmWKa4JsXZ-HjGw7ISLn_3namBGewQ-"},
      {"google_api_key", "AIzaSyDaGmWKa4JsXZ-HjGw7ISLn_3namBGewQ_"},
      {"gitlab_pat", "glpat-xR7_kQ2m-Vb9Zt4Lw8Np-"},
      {"gitlab_pat", "glpat-xR7_kQ2m-Vb9Zt4Lw8Np_"},
      {"anthropic_key", "sk-ant-api03-Xq9_Rk2Lm7Vb4Nw1Zc8Tp-"},
      {"anthropic_key", "sk-ant-api03-Xq9_Rk2Lm7Vb4Nw1Zc8Tp_"},
      {"slack_token", "xoxb-2048-4096-aB3dE5fG7h-"},
      {"github_token", "github_pat_11ABCDEFG0aBcDeFgHiJkL_mNoPqRsTuVwXyZ_"},
      {"sendgrid_key", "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"},
      {"sendgrid_key", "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"},
  };
  const std::pair<std::string, std::string> places[] = {
      {"", ""}, {"key ", " end"}, {"key=\"", "\""}, {"'", "'"}, {"(", ")"}};
  for (const FoundSecret& key : keys) {
    for (const auto& [before, after] : places) {
      EXPECT_EQ(secrets_in(before + key.text + after), std::vector<FoundSecret>{key}) << before << key.text;
    }
    for (std::string glued : {"-", "_", "x", "7", "\xC3\xA9"}) {
      std::vector<FoundSecret> hits = secrets_in("key " + key.text + glued + " end");
      EXPECT_EQ(std::count(hits.begin(), hits.end(), key), 0) << key.text << glued;
    }
  }
  // Two keys in a row, and a longer token before a key: each key alone, the token not one.
  const std::string g = "AIzaSyDaGmWKa4JsXZ-HjGw7ISLn_3namBGewQ-";
  EXPECT_EQ(secrets_in(g + " " + g), (std::vector<FoundSecret>{{"google_api_key", g}, {"google_api_key", g}}));
  EXPECT_EQ(secrets_in("AIzaSy-" + g), (std::vector<FoundSecret>{{"google_api_key", g}}));
  // Still no SendGrid key: a part too short, and one glued to a word before its prefix.
  for (std::string text : {"SG.ngeVfQFYQlKU0ufo8x5d1A.TwL2iGABf9DHo-_",
                           "SG.ngeVfQFYQl-_.TwL2iGABf9DHoTf-09kqeF8tAmbihYzrnopKc-1s5c-",
                           "xSG.ngeVfQFYQlKU0ufo8x5d1A.TwL2iGABf9DHoTf-09kqeF8tAmbihYzrnopKc-1s5c-"}) {
    for (const FoundSecret& f : secrets_in("key " + text + " end")) EXPECT_NE(f.kind, "sendgrid_key") << text;
  }
}

TEST(ScanSecrets, TagsAndConfidences) {
  std::vector<SecretHit> hits = scan_secrets("x AKIAIOSFODNN7EXAMPLE y " + kJwt);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0], (SecretHit{"aws_access_key", "api_key", 2, 22, 0.97f}));
  EXPECT_EQ(hits[1].kind, "jwt");
  EXPECT_EQ(hits[1].tag, "secret_other");
  EXPECT_EQ(kSecretPatterns.size(), 13u);
}

TEST(ScanSecrets, JwtEntropyFloorIsInclusive) {
  // Two bytes at 1/4 and eight at 1/16: exactly 3.0 bits per byte.
  const std::string at_floor = "eyJXXXXXXXX.ZZZZZZZZ.eyJaabbccdd";
  const std::string below = "eyJXXXXXXXX.ZZZZZZZZ.eyJaabbcccd";
  EXPECT_EQ(shannon_entropy(at_floor), 3.0);
  EXPECT_LT(shannon_entropy(below), 3.0);
  EXPECT_EQ(secrets_in(at_floor), (std::vector<FoundSecret>{{"jwt", at_floor}}));
  EXPECT_TRUE(secrets_in(below).empty());
}

TEST(ScanSecrets, PrivateKeyCoversTheWholeBlock) {
  const std::string block =
      "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA0Z3VS5JJcds3xfn/ygWyF8\n"
      "password=Zx81kLm2Qp93\n-----END RSA PRIVATE KEY-----";
  EXPECT_EQ(secrets_in("key:\n" + block + "\ntrailer"),
            (std::vector<FoundSecret>{{"private_key_pem", block}}));
  EXPECT_EQ(secrets_in("-----BEGIN PRIVATE KEY-----").size(), 1u);
  EXPECT_EQ(secrets_in("-----BEGIN ENCRYPTED PRIVATE KEY-----").size(), 1u);
  EXPECT_TRUE(secrets_in("-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----").empty());
  EXPECT_TRUE(secrets_in("-----BEGIN CERTIFICATE-----").empty());
  // Many blocks, each closed by its own END line.
  std::string many;
  for (int i = 0; i < 3; ++i) many += block + "\n";
  std::vector<FoundSecret> hits = secrets_in(many);
  ASSERT_EQ(hits.size(), 3u);
  for (const FoundSecret& f : hits) EXPECT_EQ(f.text, block);
}

// Without an END line a block is the BEGIN line and the base64 lines right after it; what
// follows the first other line stays outside the span.
TEST(ScanSecrets, PrivateKeyWithoutEndLine) {
  const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  const std::string body = "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
                           "QyNTUxOQAAACDr+/Ao9k1LWfHo=";
  struct Case { std::string text; std::string block; };
  const Case cases[] = {
      {begin + "\n" + body + "\n", begin + "\n" + body},
      {begin + "\n" + body, begin + "\n" + body},
      {"see:\n" + begin + "\n" + body + "\n\nThe next paragraph stays.\n", begin + "\n" + body},
      {begin + "\r\n  " + body + "  \r\nnot base64: here\nMIIB\n", begin + "\r\n  " + body},
      // A marker inside a sentence, or followed by prose, is masked alone.
      {"An article quotes " + begin + " and goes on.\nMIIBOgIBAAJBAKj34GkxFhD90vcNLYLInF\n", begin},
      {begin + "\nThe rest of the article explains what it is.\nMore text.", begin},
      {begin, begin},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(secrets_in(c.text), (std::vector<FoundSecret>{{"private_key_pem", c.block}})) << c.text;
  }
}

TEST(ScanSecrets, Assignments) {
  struct Case { std::string text; std::vector<FoundSecret> hits; };
  const Case cases[] = {
      {"api_key = abcdefghijklmnop", {}},                        // letters only
      {"password: 123456789012345", {}},                         // digits only
      {"password=aaaa1111aaaa", {}},                             // entropy too low
      {"API-KEY: \"Zx81kLm2Qp93\"", {{"assigned_secret", "Zx81kLm2Qp93"}}},
      {"api_key=Zx81kLm2Qp93 secret='Tn4Rw8Yb2Kc6'",
       {{"assigned_secret", "Zx81kLm2Qp93"}, {"assigned_secret", "Tn4Rw8Yb2Kc6"}}},
      // The value is a token already found by a table row: only the table hit.
      {"token: AKIAIOSFODNN7EXAMPLE", {{"aws_access_key", "AKIAIOSFODNN7EXAMPLE"}}},
      // A value that begins before a table hit and runs into it is still taken.
      {"token=Xy7.AKIAIOSFODNN7EXAMPLE",
       {{"assigned_secret", "Xy7.AKIAIOSFODNN7EXAMPLE"},
        {"aws_access_key", "AKIAIOSFODNN7EXAMPLE"}}},
      // "author" is not the whole word auth.
      {"author=Zx81kLm2Qp93", {}},
      // A credential name may end a longer identifier, in any case, as configuration files
      // write them; the other conditions still apply.
      {"AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
       {{"assigned_secret", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"}}},
      {"DB_PASSWORD=Zx81kLm2Qp93", {{"assigned_secret", "Zx81kLm2Qp93"}}},
      {"MYSQL_ROOT_PASSWORD: 'Tn4Rw8Yb2Kc6'", {{"assigned_secret", "Tn4Rw8Yb2Kc6"}}},
      {"{\"access_token\": \"Zx81kLm2Qp93\"}", {{"assigned_secret", "Zx81kLm2Qp93"}}},
      {"apiToken: Zx81kLm2Qp93", {{"assigned_secret", "Zx81kLm2Qp93"}}},
      {"x-auth-token = Zx81kLm2Qp93", {{"assigned_secret", "Zx81kLm2Qp93"}}},
      {"OPENAI_API_KEY=sk-proj-Zx81kLm2_Qp93-Tn4Rw8Yb2Kc6",
       {{"assigned_secret", "sk-proj-Zx81kLm2_Qp93-Tn4Rw8Yb2Kc6"}}},
      {"DB_PASSWORD=changeme_please", {}},                       // no digit
      {"GITHUB_TOKEN=aaaa1111aaaa", {}},                         // entropy too low
      {"tokens=Zx81kLm2Qp93 passwords: Tn4Rw8Yb2Kc6", {}},       // the name must end the word
  };
  for (const Case& c : cases) EXPECT_EQ(secrets_in(c.text), c.hits) << c.text;
}

// The value span is the pattern's second group, however the name and separator are written.
TEST(ScanSecrets, AssignmentValueIsTheValueGroup) {
  const char* texts[] = {
      "token==Zx81kLm2Qp93", "API_KEY :\t'Zx81kLm2Qp93'", "secret-key\xC2\xA0=\xE3\x80\x80Zx81kLm2Qp93",
      "client_secret\"=\"Zx81kLm2Qp93x\"", "password: \"Zx81kLm2Qp93Zx81kLm2Qp93Zx81kLm2Qp93\"",
      "AccessKey=Zx81kLm2Qp93 apikey:Zx81kLm2Qp94/+=", "auth= =Zx81kLm2Qp93 auth==Zx81kLm2Qp93",
      ("passwd=Zx81kLm2Qp93=Zx81kLm2Qp93=Zx81kLm2Qp93=Zx81kLm2Qp93=Zx81kLm2Qp93=Zx81kLm2Qp93="
       "Zx81kLm2Qp93=Zx81kLm2Qp93=Zx81kLm2Qp93=Zx81kLm2Qp93=Zx81kLm2Qp93"),
  };
  for (const char* text : texts) {
    std::string_view t = text;
    std::vector<Span> expected;
    std::vector<std::optional<Span>> g;
    for (size_t pos = 0; kAssignedSecretRe->find_groups(t, pos, g); pos = g[0]->end) {
      expected.push_back(*g[2]);
    }
    std::vector<Span> got;
    for (const SecretHit& h : scan_secrets(t)) got.push_back(Span{h.start, h.end});
    EXPECT_EQ(got, expected) << text;
    EXPECT_FALSE(expected.empty()) << text;
  }
}

TEST(ScanSecrets, LoneTokenFallback) {
  const std::string token = "q8Zr2Lk9Vb4Nw7Xc1Mp5Ty3H";
  EXPECT_EQ(secrets_in(" \n" + token + "\n\xE3\x80\x80"),
            (std::vector<FoundSecret>{{"high_entropy_token", token}}));
  std::vector<SecretHit> hits = scan_secrets("  " + token);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0], (SecretHit{"high_entropy_token", "secret_other", 2, 26, 0.9f}));

  EXPECT_TRUE(secrets_in("my token is " + token + " ok").empty());
  EXPECT_TRUE(secrets_in("q8Zr2Lk9Vb4Nw7Xc1Mp").empty());            // 19 characters
  std::string long_token;
  while (long_token.size() < 129) long_token += token;
  EXPECT_TRUE(secrets_in(long_token.substr(0, 129)).empty());
  EXPECT_EQ(secrets_in(long_token.substr(0, 128)).size(), 1u);
  EXPECT_TRUE(secrets_in("abcdefghijklmnopqrstuvwxyz").empty());     // no digit
  EXPECT_TRUE(secrets_in("").empty());
  EXPECT_TRUE(secrets_in(" \n\t").empty());

  // Vetoes: each would pass the other tests.
  for (const std::string v : {"f47ac10b-58cc-4372-a567-0e02b2c3d479",
                              "0xde0B295669a9FD93d5F28D9Ec85E40f4cb697BAe",
                              "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa",
                              "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq",
                              "GB82WEST12345698765432", "kq.1ZX7W9Y2V4T6R8P3N5"}) {
    ASSERT_GT(shannon_entropy(v), 3.7) << v;
    EXPECT_TRUE(secrets_in(v).empty()) << v;
  }
}

TEST(ScanSecrets, SortedByStartAcrossRows) {
  const std::string text = "a ghp_a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8 then AKIAIOSFODNN7EXAMPLE";
  std::vector<FoundSecret> hits = secrets_in(text);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].kind, "github_token");
  EXPECT_EQ(hits[1].kind, "aws_access_key");
}

TEST(ScanSecrets, Entropy) {
  EXPECT_EQ(shannon_entropy(""), 0.0);
  EXPECT_EQ(shannon_entropy("aaaa"), 0.0);
  EXPECT_EQ(shannon_entropy("ab"), 1.0);
  EXPECT_EQ(shannon_entropy("\xC3\xA9\xC3\xA9"), 1.0);  // bytes, not characters
}

TEST(ScanSecrets, HostileInputStaysLinear) {
  // Thousands of BEGIN lines without END, and thousands of assignments: no quadratic walks.
  std::string begins;
  for (int i = 0; i < 20000; ++i) begins += "-----BEGIN PRIVATE KEY-----\n";
  EXPECT_EQ(scan_secrets(begins).size(), 20000u);
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "token=Zx81kLm2Qp93 ";
  EXPECT_EQ(scan_secrets(many).size(), 20000u);
  // Keys closed by the character after them, one after another, and a long run of key starts.
  std::string keys;
  for (int i = 0; i < 20000; ++i) keys += "AIzaSyDaGmWKa4JsXZ-HjGw7ISLn_3namBGewQ- ";
  EXPECT_EQ(scan_secrets(keys).size(), 20000u);
  std::string starts;
  for (int i = 0; i < 50000; ++i) starts += "AIza-";
  EXPECT_TRUE(scan_secrets(starts).empty());
  std::string nul(1 << 20, '\0');
  EXPECT_TRUE(scan_secrets(nul).empty());
}

}  // namespace secrets_test
}  // namespace vesk
