// How arguments appear in usage lines, help screens and error messages. Internal to the args
// folder (render.cpp and parse.cpp); stateless.
#pragma once

#include <optional>
#include <string>

#include "args/arg_parser.h"

namespace vesk::args {

// An option that takes a value word, or a positional.
bool takes_value(const ArgSpec& a);

// The argument as shown in messages and help: "--text <TEXT>", "--compact", "[PATHS]...",
// "<MANIFEST>". `required` overrides the argument's own setting for positionals.
std::string display_arg(const ArgSpec& a, std::optional<bool> required = std::nullopt);

// Whether the command has any positional argument.
bool has_positionals(const CommandSpec& cmd);

}  // namespace vesk::args
