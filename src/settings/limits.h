// Bounds on the work one classified item may cause.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk {

// The most bytes one item (a file named on the command line, a request path, standard input)
// is read to: 1 GiB.
inline constexpr uint64_t kDefaultMaxItemBytes = uint64_t{1} << 30;

// The bound in force: VESK_MAX_ITEM_BYTES when it holds a positive whole number (decimal digits
// only), otherwise the default.
uint64_t max_item_bytes();

// The rule behind max_item_bytes, with the variable's value made explicit (absent when unset).
uint64_t max_item_bytes_for(std::optional<std::string_view> env_value);

}  // namespace vesk
