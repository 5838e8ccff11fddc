/*
 * Builds, copies and reads back masked values, and names entity types. Text enters through the
 * constructor, which shrinks bullets to one byte and passes the result to store; readers go
 * through stored, which finds the bytes inline or on the heap, and widen the bullets again. The
 * tag byte decides both steps, so it must be valid before store or clear runs.
 */
#include "fusion/entity.h"

#include <algorithm>
#include <cstring>

namespace vesk {
namespace {

constexpr std::string_view kBullet = "\xE2\x80\xA2";  // U+2022
constexpr char kPackedBullet = '\xFF';

static_assert(sizeof(MaskedValue) == MaskedValue::kInlineBytes + 1);
// 8 + 8 bytes of offsets, 23 of mask and 1 of type leave no padding.
static_assert(sizeof(Entity) == 40, "an entity stays small: texts hold millions of them");

}  // namespace

std::string_view entity_type_name(EntityType type) {
  switch (type) {
    case EntityType::CreditCard: return "CREDIT_CARD";
    case EntityType::UsSsn: return "US_SSN";
    case EntityType::Iban: return "IBAN";
    case EntityType::Email: return "EMAIL";
    case EntityType::IpAddress: return "IP_ADDRESS";
    case EntityType::Phone: return "PHONE";
    case EntityType::Secret: return "SECRET";
  }
  return "SECRET";
}

MaskedValue::MaskedValue(std::string_view utf8) {
  set_empty();
  // Packing such text would turn its own 0xFF bytes into bullets on reading.
  if (utf8.find(kPackedBullet) != std::string_view::npos) {
    store(utf8, false);
    return;
  }
  // Packing never lengthens: short masks are packed on the stack.
  char small[64];
  std::string large;
  char* packed = small;
  if (utf8.size() > sizeof small) {
    large.resize(utf8.size());
    packed = large.data();
  }
  size_t n = 0;
  for (size_t i = 0; i < utf8.size();) {
    // Near the end substr yields a shorter view, so a truncated bullet fails the comparison and is
    // copied byte by byte.
    if (utf8.substr(i, kBullet.size()) == kBullet) {
      packed[n++] = kPackedBullet;
      i += kBullet.size();
    } else {
      packed[n++] = utf8[i++];
    }
  }
  store({packed, n}, true);
}

MaskedValue::MaskedValue(const MaskedValue& other) {
  set_empty();
  store(other.stored(), (other.tag() & kPacked) != 0);
}

MaskedValue::MaskedValue(MaskedValue&& other) noexcept {
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  // Ownership of a heap block has moved here; calling clear on the source would free it.
  other.set_empty();
}

MaskedValue& MaskedValue::operator=(const MaskedValue& other) {
  if (this != &other) {
    // Copying first keeps the old value intact if the allocation throws.
    MaskedValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

MaskedValue& MaskedValue::operator=(MaskedValue&& other) noexcept {
  if (this != &other) {
    clear();
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.set_empty();
  }
  return *this;
}

MaskedValue::~MaskedValue() { clear(); }

std::string_view MaskedValue::stored() const {
  if ((tag() & kHeap) == 0) return {bytes_, static_cast<size_t>(tag() & kSizeMask)};
  const char* data = nullptr;
  uint64_t size = 0;
  std::memcpy(&data, bytes_, sizeof data);
  std::memcpy(&size, bytes_ + sizeof data, sizeof size);
  return {data, static_cast<size_t>(size)};
}

// Clears first, so `bytes` must not point into this object's own storage.
void MaskedValue::store(std::string_view bytes, bool packed) {
  clear();
  const uint8_t flags = packed ? kPacked : 0;
  if (bytes.size() <= kInlineBytes) {
    std::memcpy(bytes_, bytes.data(), bytes.size());
    // Ten bullets and four digits pack to 14 bytes, giving the tag 0x40 | 14 = 0x4E.
    bytes_[kInlineBytes] = static_cast<char>(bytes.size() | flags);
    return;
  }
  char* data = new char[bytes.size()];
  std::memcpy(data, bytes.data(), bytes.size());
  const uint64_t size = bytes.size();
  // bytes_ has no pointer alignment, hence memcpy rather than a cast.
  std::memcpy(bytes_, &data, sizeof data);
  std::memcpy(bytes_ + sizeof data, &size, sizeof size);
  bytes_[kInlineBytes] = static_cast<char>(kHeap | flags);
}

void MaskedValue::clear() {
  if ((tag() & kHeap) != 0) delete[] stored().data();
  set_empty();
}

void MaskedValue::append_to(std::string& out) const {
  const std::string_view bytes = stored();
  if ((tag() & kPacked) == 0) {
    out.append(bytes);
    return;
  }
  for (char c : bytes) {
    if (c == kPackedBullet) {
      out.append(kBullet);
    } else {
      out += c;
    }
  }
}

std::string MaskedValue::str() const {
  std::string out;
  out.reserve(size());
  append_to(out);
  return out;
}

size_t MaskedValue::size() const {
  const std::string_view bytes = stored();
  if ((tag() & kPacked) == 0) return bytes.size();
  const size_t bullets = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), kPackedBullet));
  // Each bullet regains two bytes: 14 stored bytes with ten bullets give 14 + 10 * 2 = 34.
  return bytes.size() + bullets * (kBullet.size() - 1);
}

bool MaskedValue::operator==(const MaskedValue& other) const {
  // The flags must match too, since a stored 0xFF is a bullet in one form and a literal byte in
  // the other.
  return (tag() & kPacked) == (other.tag() & kPacked) && stored() == other.stored();
}

}  // namespace vesk
