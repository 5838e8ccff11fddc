// The masked sensitive spans that a record lists.
#pragma once

#include <cstdint>
#include <string>

namespace vesk {

// A masked sensitive span. `type` is CREDIT_CARD, US_SSN, IBAN, EMAIL, IP_ADDRESS, PHONE or
// (added by the text stages for credentials) SECRET. [start, end) are byte offsets into the
// scanned text, on character boundaries.
struct Entity {
  std::string type;
  uint64_t start = 0;
  uint64_t end = 0;
  std::string value_masked;

  bool operator==(const Entity&) const = default;
};

}  // namespace vesk
