// Helpers shared by the command-line tests.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cli/cli.h"
#include "support/text_files.h"

namespace vesk::cli::test_support {

using vesk::test_support::read_whole_file;

// Parses `words` as the arguments of a program started as "vesk".
inline std::variant<Cli, ParseExit> parse(std::vector<std::string> words) {
  words.insert(words.begin(), "vesk");
  return parse_command_line(words);
}

// The exit of a command line that does not reach a command; fails the test otherwise.
inline ParseExit exit_of(std::vector<std::string> words) {
  auto result = parse(std::move(words));
  if (auto* e = std::get_if<ParseExit>(&result)) return *e;
  return ParseExit{-1, false, "<parsed into a Cli>"};
}

}  // namespace vesk::cli::test_support
