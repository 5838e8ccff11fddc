// Results: a value or a human-readable error message.
//
// Every operation that can fail returns Result<T> (or Status when there is no value). The message
// is composed where the failure is understood; callers may put a short context in front of it.
//
// Both are [[nodiscard]]: a call whose result is dropped does not compile (the build makes
// -Wunused-result an error). Where an error may rightly be ignored, say why and cast the call to
// void.
#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace vesk {

// tl::expected<T, E> under a name of its own, so that the type itself can carry [[nodiscard]];
// everything else is tl::expected's. E is a message unless a layer needs more (the JSON reader's
// errors carry a position).
template <class T, class E = std::string>
class [[nodiscard]] Result : public tl::expected<T, E> {
  using Base = tl::expected<T, E>;

 public:
  using Base::Base;
  Result() = default;
  // tl::expected's own operations (map, and_then, ...) return the plain type.
  Result(Base b) : Base(std::move(b)) {}  // NOLINT(google-explicit-constructor)
};

// Results compare as tl::expected does (tl's value comparisons would also take a Result for U).
template <class T, class U, class E>
bool operator==(const Result<T, E>& a, const Result<U, E>& b) {
  return static_cast<const tl::expected<T, E>&>(a) == static_cast<const tl::expected<U, E>&>(b);
}
template <class T, class U, class E>
bool operator!=(const Result<T, E>& a, const Result<U, E>& b) {
  return !(a == b);
}

using Status = Result<void>;

// Makes the error side of a Result: `return Err("read " + path + ": " + why);`
inline tl::unexpected<std::string> Err(std::string message) {
  return tl::unexpected<std::string>(std::move(message));
}

}  // namespace vesk
