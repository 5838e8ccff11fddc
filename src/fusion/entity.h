// The masked sensitive spans that a record lists.
//
// A text dense with personal data yields millions of entities, so an entity is kept small: its
// type is one byte and its masked value is held inline (see MaskedValue), 40 bytes in all with
// no allocation for the common masks. Entities are values; they share nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vesk {

// What a span holds. The first six are personal data found by the text scan; SECRET is added by
// the text stages for credentials.
enum class EntityType : uint8_t { CreditCard, UsSsn, Iban, Email, IpAddress, Phone, Secret };

// "CREDIT_CARD", "US_SSN", "IBAN", "EMAIL", "IP_ADDRESS", "PHONE", "SECRET".
std::string_view entity_type_name(EntityType type);

// The shown form of a sensitive value: a few characters kept in clear among bullets (U+2022).
//
// Each bullet is held as the one byte 0xFF, which UTF-8 never contains, so a mask of up to
// kInlineBytes bytes in that packed form (every card, phone, IBAN, SSN and IPv4 mask, and most
// e-mail masks) lives inside the object; a longer one takes the heap. A value that itself holds
// the byte 0xFF is kept as it is. Reading gives back exactly the text it was made from.
class MaskedValue {
 public:
  static constexpr size_t kInlineBytes = 22;

  MaskedValue() { set_empty(); }
  // Implicit, as a string is.
  MaskedValue(std::string_view utf8);  // NOLINT
  MaskedValue(const char* utf8) : MaskedValue(std::string_view(utf8)) {}  // NOLINT
  MaskedValue(const std::string& utf8) : MaskedValue(std::string_view(utf8)) {}  // NOLINT
  MaskedValue(const MaskedValue& other);
  MaskedValue(MaskedValue&& other) noexcept;
  MaskedValue& operator=(const MaskedValue& other);
  MaskedValue& operator=(MaskedValue&& other) noexcept;
  ~MaskedValue();

  // The mask as UTF-8.
  std::string str() const;
  // Appends the mask as UTF-8 to `out`.
  void append_to(std::string& out) const;
  // The byte length of str().
  size_t size() const;

  bool operator==(const MaskedValue& other) const;

 private:
  // bytes_[kInlineBytes] holds the tag: the inline size (0..kInlineBytes), with kHeap set when
  // the bytes are on the heap (a pointer and a size in the first 16 bytes) and kPacked set when
  // 0xFF stands for a bullet. The empty value is packed, as the empty text packs.
  static constexpr uint8_t kHeap = 0x80;
  static constexpr uint8_t kPacked = 0x40;
  static constexpr uint8_t kSizeMask = 0x3F;

  std::string_view stored() const;
  void store(std::string_view bytes, bool packed);
  // Frees heap bytes, leaving the empty value.
  void clear();
  // Makes the empty value without looking at what was held (construction, moved-from).
  void set_empty() { bytes_[kInlineBytes] = static_cast<char>(kPacked); }
  uint8_t tag() const { return static_cast<uint8_t>(bytes_[kInlineBytes]); }

  char bytes_[kInlineBytes + 1];
};

// A masked sensitive span. [start, end) are byte offsets into the scanned text, on character
// boundaries.
struct Entity {
  Entity() = default;
  Entity(EntityType type_, uint64_t start_, uint64_t end_, MaskedValue value_masked_)
      : start(start_), end(end_), value_masked(std::move(value_masked_)), type(type_) {}

  uint64_t start = 0;
  uint64_t end = 0;
  MaskedValue value_masked;
  EntityType type = EntityType::Secret;

  bool operator==(const Entity&) const = default;
};

}  // namespace vesk
