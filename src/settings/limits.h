// Bounds on the work one classified item may cause.
//
// max_item_bytes() reads VESK_MAX_ITEM_BYTES once per process (thread-safe) and, when the value
// is unusable, prints its warning on standard error that once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk {

// The most bytes one item (a file named on the command line, a request path, standard input)
// is read to: 1 GiB.
inline constexpr uint64_t kDefaultMaxItemBytes = uint64_t{1} << 30;

// The bound in force: VESK_MAX_ITEM_BYTES when it holds a positive whole number (decimal digits
// only), otherwise the default. A value that is set and not empty but not such a number gives
// the warning of max_item_bytes_warning.
uint64_t max_item_bytes();

// The rule behind max_item_bytes, with the variable's value made explicit (absent when unset).
uint64_t max_item_bytes_for(std::optional<std::string_view> env_value);

// The warning (without "warning: ") for a value that max_item_bytes_for passes over: it names
// the value and the bound used instead. None when the variable is unset, empty or usable.
std::optional<std::string> max_item_bytes_warning(std::optional<std::string_view> env_value);

// Standard input read to its end, up to max_item_bytes(). More fails with "read standard input:
// larger than {bound} bytes" and how to raise the bound; another failure is the system's text.
Result<std::string> read_standard_input_item();

}  // namespace vesk
