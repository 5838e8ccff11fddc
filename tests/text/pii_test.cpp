#include "text/pii.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <string>

namespace vesk {
namespace pii_test {

struct FoundEntity {
  std::string type;
  std::string text;
  std::string masked;
  bool operator==(const FoundEntity&) const = default;
};

void PrintTo(const FoundEntity& f, std::ostream* os) {
  *os << f.type << ":" << f.text << "->" << f.masked;
}

std::vector<FoundEntity> entities_in(const std::string& text) {
  std::vector<FoundEntity> out;
  for (const Entity& e : scan_pii(text)) {
    out.push_back({std::string(entity_type_name(e.type)), text.substr(e.start, e.end - e.start),
                   e.value_masked.str()});
  }
  return out;
}

#define B "\xE2\x80\xA2"

TEST(ScanPii, Table) {
  struct Case { std::string text; std::vector<FoundEntity> entities; };
  const Case cases[] = {
      {"", {}},
      // Cards: with or without single separators; Luhn failures are neither cards nor phones.
      // A separator before a word boundary belongs to the match.
      {"card 4111 1111 1111 1111 ok",
       {{"CREDIT_CARD", "4111 1111 1111 1111 ", B B B B " " B B B B " " B B B B " 1111"}}},
      {"card 4111-1111-1111-1111.", {{"CREDIT_CARD", "4111-1111-1111-1111", B B B B " " B B B B " " B B B B " 1111"}}},
      {"4111111111111111", {{"CREDIT_CARD", "4111111111111111", B B B B " " B B B B " " B B B B " 1111"}}},
      {"card 4111 1111 1111 1112 ok", {}},
      {"4111111111111112", {}},
      // 13 digits failing Luhn but shaped like a phone number.
      {"call 1234567890123 now", {{"PHONE", "1234567890123", B B B B B B B B B B B "23"}}},
      // The match ends in a separator followed by a digit: not a card.
      {"4111 1111 1111 1111 1111 1111", {{"PHONE", "1111 1111", B B B B B B "11"}}},
      {"41111111111111111111", {}},  // 20 digits
      {"411111111111", {{"PHONE", "411111111111", B B B B B B B B B B "11"}}},  // 12 digits
      // SSN: wins over the phone shape; only the last four digits stay.
      {"ssn 123-45-6789.", {{"US_SSN", "123-45-6789", B B B "-" B B "-6789"}}},
      // IBAN: unbroken, or in groups of four with single spaces; valid only.
      {"to GB82WEST12345698765432 now", {{"IBAN", "GB82WEST12345698765432", "GB" B B B B "5432"}}},
      {"to GB82 WEST 1234 5698 7654 32 now", {{"IBAN", "GB82 WEST 1234 5698 7654 32", "GB" B B B B "5432"}}},
      {"IBAN: DE89 3704 0044 0532 0130 00.", {{"IBAN", "DE89 3704 0044 0532 0130 00", "DE" B B B B "3000"}}},
      {"NO93 8601 1117 947", {{"IBAN", "NO93 8601 1117 947", "NO" B B B B "7947"}}},
      // A short word after the last group is not part of the IBAN.
      {"BE68 5390 0754 7034 AND 1", {{"IBAN", "BE68 5390 0754 7034", "BE" B B B B "7034"}}},
      {"BE68 5390 0754 7034 ABCD", {{"IBAN", "BE68 5390 0754 7034", "BE" B B B B "7034"}}},
      {"to GB82WEST12345698765433 now", {{"PHONE", "12345698765433", B B B B B B B B B B B B "33"}}},
      {"to GB82 WEST 1234 5698 7654 33 now", {{"PHONE", "1234 5698 7654 33", B B B B B B B B B B B B "33"}}},
      {"to GB82 WE ST12 3456 9876 5432 now", {{"PHONE", "12 3456 9876 5432", B B B B B B B B B B B B "32"}}},
      {"to GB82  WEST 1234 5698 7654 32 now", {{"PHONE", "1234 5698 7654 32", B B B B B B B B B B B B "32"}}},
      {"to gb82 west 1234 5698 7654 32 now", {{"PHONE", "1234 5698 7654 32", B B B B B B B B B B B B "32"}}},
      // E-mail: first character and top-level label only.
      {"mail first.last@mail.example.co.uk!", {{"EMAIL", "first.last@mail.example.co.uk", "f" B B B "@" B B B ".uk"}}},
      {"5551234567@example.com", {{"EMAIL", "5551234567@example.com", "5" B B B "@" B B B ".com"}}},
      // IPv4: strict dotted decimal; the first two numbers stay.
      {"host 192.168.1.20 up", {{"IP_ADDRESS", "192.168.1.20", "192.168." B B B "." B B B}}},
      {"host 256.1.1.1 up", {}},
      {"host 192.168.01.1 up", {}},
      // Phones: dates and numbers with two points are not phones; 7 to 15 digits.
      {"+1 (555) 123-4567", {{"PHONE", "+1 (555) 123-4567", B B B B B B B B B "67"}}},
      {"(555) 123.4567", {{"PHONE", "(555) 123.4567", B B B B B B B B "67"}}},
      {"on 2024-05-17 and 17.05.2024", {}},
      {"call 555.123.4567", {}},
      {"pin 12-34-56", {}},
      {"n 1234567890123456", {}},  // 16 digits, Luhn fails
      // Spans are bytes on character boundaries.
      {"\xC3\xA9t\xC3\xA9 192.168.1.20", {{"IP_ADDRESS", "192.168.1.20", "192.168." B B B "." B B B}}},
  };
  for (const Case& c : cases) EXPECT_EQ(entities_in(c.text), c.entities) << c.text;
}

#undef B

TEST(ScanPii, SortedByStartAcrossPasses) {
  std::vector<Entity> e = scan_pii("\xC3\xA9 10.0.0.1, bob@example.org, 4111111111111111");
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].type, EntityType::IpAddress);
  EXPECT_EQ(e[0].start, 3u);
  EXPECT_EQ(e[0].end, 11u);
  EXPECT_EQ(e[1].type, EntityType::Email);
  EXPECT_EQ(e[2].type, EntityType::CreditCard);
}

TEST(ScanPii, SensitiveEntities) {
  auto make = [](EntityType type) { return Entity{type, 0, 1, "x"}; };
  EXPECT_FALSE(has_sensitive_entity({}));
  EXPECT_FALSE(has_sensitive_entity({make(EntityType::IpAddress), make(EntityType::Secret)}));
  for (EntityType t : {EntityType::Email, EntityType::Phone, EntityType::CreditCard,
                       EntityType::UsSsn, EntityType::Iban}) {
    EXPECT_TRUE(has_sensitive_entity({make(EntityType::IpAddress), make(t)}))
        << entity_type_name(t);
  }
}

TEST(ScanPii, Helpers) {
  EXPECT_TRUE(touches_digit("1abc", 1, 3));
  EXPECT_TRUE(touches_digit("abc1", 1, 3));
  EXPECT_FALSE(touches_digit("abc", 0, 3));
  EXPECT_FALSE(touches_digit("a\xD9\xA3", 0, 1));  // only ASCII digits count
  EXPECT_EQ(digit_values("4a1-\xD9\xA3" "9"), (std::vector<uint8_t>{4, 1, 9}));

  std::vector<Entity> list;
  AcceptedSpans accepted;
  // Spans come pass by pass, each pass left to right; a later pass may start before.
  const EntityType phone = EntityType::Phone;
  EXPECT_TRUE(push_entity(list, accepted, 10, 20, EntityType::Email, "a"));
  EXPECT_TRUE(push_entity(list, accepted, 20, 25, phone, "b"));   // touching is fine
  EXPECT_TRUE(push_entity(list, accepted, 0, 10, phone, "c"));
  EXPECT_FALSE(push_entity(list, accepted, 19, 21, phone, "d"));
  EXPECT_FALSE(push_entity(list, accepted, 5, 30, phone, "e"));
  EXPECT_FALSE(push_entity(list, accepted, 12, 13, phone, "f"));
  EXPECT_FALSE(push_entity(list, accepted, 9, 10, phone, "g"));   // inside the latest span
  EXPECT_TRUE(push_entity(list, accepted, 40, 50, phone, "h"));
  EXPECT_TRUE(push_entity(list, accepted, 30, 40, phone, "i"));
  EXPECT_FALSE(push_entity(list, accepted, 24, 31, phone, "j"));  // across two passes' spans
  EXPECT_EQ(list.size(), 5u);
  EXPECT_EQ(accepted.size(), 5u);
  EXPECT_EQ(list[0].value_masked.str(), "a");
  EXPECT_EQ(list[0].type, EntityType::Email);

  std::vector<Entity> s = {{EntityType::Phone, 5, 6, ""}, {EntityType::Email, 1, 9, ""},
                           {EntityType::Iban, 5, 5, ""}};
  sort_entities_by_start(s);
  EXPECT_EQ(s[0].type, EntityType::Email);
  EXPECT_EQ(s[1].type, EntityType::Phone);
  EXPECT_EQ(s[2].type, EntityType::Iban);
}

TEST(ScanPii, ThousandsOfCandidatesAndBadInput) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "555-123-4567, 4111111111111111; ";
  std::vector<Entity> e = scan_pii(text);
  EXPECT_EQ(e.size(), 100000u);
  for (size_t i = 1; i < e.size(); ++i) ASSERT_LE(e[i - 1].end, e[i].start);

  std::string bad(1 << 20, '\0');
  for (size_t i = 0; i < bad.size(); i += 7) bad[i] = static_cast<char>(0xFF);
  EXPECT_TRUE(scan_pii(bad).empty());
  EXPECT_TRUE(scan_pii(std::string(10 << 20, '1')).empty());
}

// The bytes the heap holds for this process, by glibc's count (unchanged where another allocator
// stands in, as under a sanitizer).
size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// A text dense with personal data yields an entity every few bytes; each entity stays small,
// with no allocation of its own for a common mask, so the list costs about 40 bytes an entity
// (room kept for growth included).
TEST(ScanPii, DenseTextsKeepEntitiesSmall) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "+1 (555) 431-" + std::to_string(1000 + i % 9000) + "\n";
  const size_t before = heap_in_use();
  std::vector<Entity> e = scan_pii(text);
  const size_t held = heap_in_use() - before;
  ASSERT_EQ(e.size(), 100000u);
  EXPECT_EQ(e.back().value_masked.str(), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
            "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2" "99");
  EXPECT_LE(held, 64 * e.size());
}

}  // namespace pii_test
}  // namespace vesk
