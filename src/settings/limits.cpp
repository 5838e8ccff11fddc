#include "settings/limits.h"

#include <charconv>
#include <cstdlib>

namespace vesk {

uint64_t max_item_bytes_for(std::optional<std::string_view> env_value) {
  if (!env_value || env_value->empty() || env_value->front() < '0' || env_value->front() > '9') {
    return kDefaultMaxItemBytes;
  }
  uint64_t value = 0;
  const char* end = env_value->data() + env_value->size();
  const auto [stop, error] = std::from_chars(env_value->data(), end, value);
  if (error != std::errc() || stop != end || value == 0) return kDefaultMaxItemBytes;
  return value;
}

uint64_t max_item_bytes() {
  std::optional<std::string_view> value;
  if (const char* text = std::getenv("VESK_MAX_ITEM_BYTES")) value = text;
  return max_item_bytes_for(value);
}

}  // namespace vesk
