/*
 * Looks up an environment variable and the running executable's folder, giving nullopt when either
 * cannot be had.
 */
#include "base/env.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "base/utf8.h"

namespace vesk {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string_view s(v);
  if (!utf8::is_valid(s)) return std::nullopt;
  return std::string(s);
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  // Linux keeps this link to the running binary, so argv and PATH play no part.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace vesk
