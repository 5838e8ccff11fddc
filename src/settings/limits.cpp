/*
 * Turns the text of one environment variable into the byte bound for an item, and words the
 * failure of an item that passes it. The bound and its warning go through the same number parser,
 * so a value is warned about just when it is set, not empty and passed over. The message helpers
 * work from the bound that max_item_bytes() caches.
 */
#include "settings/limits.h"

#include <charconv>
#include <cstdlib>

#include "base/fs.h"
#include "base/standard_error.h"

namespace vesk {

namespace {

constexpr const char* kMaxItemBytesVariable = "VESK_MAX_ITEM_BYTES";

std::optional<uint64_t> positive_whole_number(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Parsing must reach the end of the text: "10MB" stops at the M and is refused. A number past
  // UINT64_MAX comes back as a range error, and zero is refused as well.
  if (error != std::errc() || stop != end || value == 0) return std::nullopt;
  return value;
}

}  // namespace

uint64_t max_item_bytes_for(std::optional<std::string_view> env_value) {
  if (!env_value) return kDefaultMaxItemBytes;
  return positive_whole_number(*env_value).value_or(kDefaultMaxItemBytes);
}

std::optional<std::string> max_item_bytes_warning(std::optional<std::string_view> env_value) {
  if (!env_value || env_value->empty() || positive_whole_number(*env_value)) return std::nullopt;
  return "ignoring " + std::string(kMaxItemBytesVariable) + "=\"" + std::string(*env_value) +
         "\": not a positive whole number of bytes; items are read up to " +
         std::to_string(kDefaultMaxItemBytes) + " bytes";
}

uint64_t max_item_bytes() {
  // The initializer runs once, so a change to the environment after the first call has no effect.
  static const uint64_t bound = [] {
    std::optional<std::string_view> value;
    if (const char* text = std::getenv(kMaxItemBytesVariable)) value = text;
    if (std::optional<std::string> warning = max_item_bytes_warning(value)) {
      write_stderr("warning: " + *warning + "\n");
    }
    return max_item_bytes_for(value);
  }();
  return bound;
}

std::string item_bound_error() {
  return read_bound_error(max_item_bytes()) + " (" + std::string(kMaxItemBytesVariable) +
         " sets the bound in bytes)";
}

std::string item_read_error(std::string why) {
  // A failure arrives as text alone, so the bound's own failure is recognised by rebuilding its
  // message from the same bound. Any other wording passes through unchanged.
  if (why == read_bound_error(max_item_bytes())) return item_bound_error();
  return why;
}

Result<std::string> read_standard_input_item() {
  Result<std::string> text = read_standard_input(max_item_bytes());
  if (!text && text.error() == read_bound_error(max_item_bytes())) {
    return Err("read standard input: " + item_bound_error());
  }
  return text;
}

}  // namespace vesk
