// The process's environment: variables and where the running executable lives.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vesk {

// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

// The folder of the running executable, when it can be determined.
std::optional<std::filesystem::path> executable_dir();

}  // namespace vesk
