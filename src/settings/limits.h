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

// The failure of an item past the bound in force, with how to raise it: "larger than {bound}
// bytes (VESK_MAX_ITEM_BYTES sets the bound in bytes)".
std::string item_bound_error();

// An item read's failure `why` (the system's text, or read_bound_error of the bound in force)
// as it is shown: item_bound_error() when it is the bound's failure, otherwise `why` itself.
std::string item_read_error(std::string why);

// Standard input read to its end, up to max_item_bytes(). More fails with "read standard input:
// {item_bound_error()}"; another failure is the system's text.
Result<std::string> read_standard_input_item();

}  // namespace vesk
