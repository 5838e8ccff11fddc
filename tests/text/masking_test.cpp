// Credential masks and the masking of overlapping credential spans.
#include "text/masking.h"

#include <gtest/gtest.h>

namespace vesk {
namespace masking_test {

SecretHit hit(uint64_t start, uint64_t end, std::string_view kind = "aws_access_key") {
  return SecretHit{kind, "api_key", start, end, 0.9f};
}

TEST(MaskSecrets, TemplateAndOverlaps) {
  const std::string bullets = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  EXPECT_EQ(mask_secrets("key AKIAABCDEFGH end", {}), "key AKIAABCDEFGH end");
  EXPECT_EQ(mask_secrets("key AKIAABCDEFGH end", {hit(4, 16)}), "key AKIA" + bullets + " [aws_access_key] end");
  // A two-character secret keeps both characters.
  EXPECT_EQ(mask_secrets("x ab y", {hit(2, 4, "k")}), "x ab" + bullets + " [k] y");
  // A hit that starts inside an earlier one and runs past it is masked together with it, with the
  // first hit's template: no tail stays in clear.
  EXPECT_EQ(mask_secrets("0123456789abcdef", {hit(2, 8, "a"), hit(5, 12, "b")}),
            "012345" + bullets + " [a]cdef");
  // A hit that runs past the end of the text is ignored.
  EXPECT_EQ(mask_secrets("short", {hit(2, 40)}), "short");
  // Characters, not bytes, for the visible prefix.
  EXPECT_EQ(mask_secrets("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", {hit(0, 10, "k")}),
            "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9" + bullets + " [k]");
}

}  // namespace masking_test
}  // namespace vesk
