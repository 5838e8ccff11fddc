#include "fusion/entity.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vesk {
namespace entity_test {

#define B "\xE2\x80\xA2"

// Every mask reads back as the exact text it was made from, whether it is held inline or on the
// heap, packed or (holding the byte 0xFF) as it is; copies and moves keep it.
TEST(MaskedValue, ReadsBackExactly) {
  const std::string cases[] = {
      "",
      "x",
      "a" B B B "@" B B B ".com",
      B B B B " " B B B B " " B B B B " 1111",                       // 19 packed bytes: inline
      B B B B B B B B B B B B B B B B B B B B "12",                   // 22 packed bytes: inline
      B B B B B B B B B B B B B B B B B B B B B "12",                 // 23: on the heap
      "AKIA" B B B B " [aws_access_key]",
      "\xFF" B,                                                       // kept as it is
      "\xE2\x80" "a" "\xE2\x80\xA3" B "\xE2",                         // near-bullets stay bytes
      std::string(1000, 'k') + B,
  };
  for (const std::string& s : cases) {
    SCOPED_TRACE(s);
    const MaskedValue v(s);
    EXPECT_EQ(v.str(), s);
    EXPECT_EQ(v.size(), s.size());
    std::string out = "<";
    v.append_to(out);
    EXPECT_EQ(out, "<" + s);

    MaskedValue copy = v;
    EXPECT_EQ(copy, v);
    MaskedValue moved = std::move(copy);
    EXPECT_EQ(moved.str(), s);
    EXPECT_EQ(copy.str(), "");  // NOLINT: a moved-from mask is empty
    MaskedValue assigned("old " B B B B B B B B B B B B B B B B B B B B B B B B);
    assigned = v;
    EXPECT_EQ(assigned.str(), s);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.str(), s);
    assigned = assigned;  // NOLINT: self-assignment keeps the value
    EXPECT_EQ(assigned.str(), s);
  }
}

TEST(MaskedValue, EqualityIsTheText) {
  EXPECT_EQ(MaskedValue(), MaskedValue(""));
  EXPECT_EQ(MaskedValue(B "1"), MaskedValue(std::string(B) + "1"));
  EXPECT_NE(MaskedValue(B "1"), MaskedValue(B "2"));
  EXPECT_NE(MaskedValue(B), MaskedValue("\xFF"));
  const std::string long_mask = std::string(40, 'a');
  EXPECT_NE(MaskedValue(long_mask), MaskedValue(long_mask + "b"));
}

TEST(Entity, TypeNames) {
  const std::pair<EntityType, std::string_view> names[] = {
      {EntityType::CreditCard, "CREDIT_CARD"}, {EntityType::UsSsn, "US_SSN"},
      {EntityType::Iban, "IBAN"},              {EntityType::Email, "EMAIL"},
      {EntityType::IpAddress, "IP_ADDRESS"},   {EntityType::Phone, "PHONE"},
      {EntityType::Secret, "SECRET"},
  };
  for (const auto& [type, name] : names) EXPECT_EQ(entity_type_name(type), name);
}

#undef B

}  // namespace entity_test
}  // namespace vesk
