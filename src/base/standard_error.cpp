#include "base/standard_error.h"

#include <cstdio>

namespace vesk {

void write_stderr(std::string_view text) {
  if (!text.empty()) (void)std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace vesk
