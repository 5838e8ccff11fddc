// Results: a value or a human-readable error message.
//
// Every operation that can fail returns Result<T> (or Status when there is no value). The message
// is composed where the failure is understood; callers may put a short context in front of it.
#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace vesk {

template <class T>
using Result = tl::expected<T, std::string>;

using Status = Result<void>;

// Makes the error side of a Result: `return Err("read " + path + ": " + why);`
inline tl::unexpected<std::string> Err(std::string message) {
  return tl::unexpected<std::string>(std::move(message));
}

}  // namespace vesk
