// One request of the resident classification mode: one JSON line, as an object or an array.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk {

struct Req {
  std::string kind;                 // kind hint for a path request; "" when absent
  std::optional<std::string> text;  // a literal text (null means absent)
  std::optional<std::string> path;  // a file path; wins over text (null means absent)
  std::optional<bool> label;        // labeling for this request only (null means absent)
};

// Reads one request line. The error is the reader's positioned message.
Result<Req> parse_serve_request(std::string_view line);

}  // namespace vesk
