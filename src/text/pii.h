// Personal data in text: card numbers, US social security numbers, IBANs, e-mail addresses,
// IPv4 addresses and phone numbers, each returned with its value already masked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fusion/entity.h"

namespace vesk {

// The spans accepted so far in one scan. They never overlap one another, so an overlap test
// costs one binary search. A scan accepts spans pass by pass, each pass left to right: the
// spans are kept as two sorted lists, the earlier passes' and the current run, merged when a
// span comes that starts before the last one added. A text dense with personal data accepts
// millions of spans; each costs 16 bytes.
class AcceptedSpans {
 public:
  // Whether [start, end) overlaps an accepted span (spans that only touch do not overlap).
  bool overlaps(uint64_t start, uint64_t end) const;
  void add(uint64_t start, uint64_t end);
  size_t size() const { return merged_.size() + run_.size(); }

 private:
  struct Range {
    uint64_t start;
    uint64_t end;
  };
  void merge_run();

  std::vector<Range> merged_;  // by start
  std::vector<Range> run_;     // by start, added after merged_
};

// All personal-data entities of `text`, sorted by start. Passes run in priority order (cards,
// SSNs, IBANs, e-mail addresses, IPv4 addresses, phone numbers); a candidate overlapping a span
// accepted before it is dropped. Never fails.
std::vector<Entity> scan_pii(std::string_view text);

// True when an IBAN, EMAIL, PHONE, US_SSN or CREDIT_CARD entity is present (IP_ADDRESS and
// SECRET do not count).
bool has_sensitive_entity(const std::vector<Entity>& entities);

// Stable sort by start; the end is not compared. A sorted list is left as it is.
void sort_entities_by_start(std::vector<Entity>& entities);

// Whether the byte before `start` (when start > 0) or the byte at `end` (when end < size) is an
// ASCII digit.
bool touches_digit(std::string_view text, uint64_t start, uint64_t end);

// Appends the entity and accepts its span unless it overlaps an accepted span; returns whether
// it was appended.
bool push_entity(std::vector<Entity>& entities, AcceptedSpans& accepted, uint64_t start,
                 uint64_t end, EntityType type, std::string_view masked);

// The values 0..9 of the ASCII digits of `bytes`, in order.
std::vector<uint8_t> digit_values(std::string_view bytes);

}  // namespace vesk
