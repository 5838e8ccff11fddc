// The command line of vesk: the command tree, and the parsed form `Cli` that run_command
// dispatches on.
//
//   vesk [--speed SPEED] <COMMAND> ...
//
// parse_command_line turns the process's argument words into a `Cli`, or into the text, stream
// and exit status of help, version or an argument error (see args/arg_parser.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "args/arg_parser.h"
#include "settings/speed.h"

namespace vesk::cli {

using args::ParseExit;

// ----- Command words below `models`, `rules`, `tags` and `prompts` -----

namespace models {
struct Download {
  bool label = false;  // --label (hidden alias --enrich)
};
struct Status {};
struct Path {};
struct Prune {
  bool deep = false;
  bool dry_run = false;
  bool json = false;
};
}  // namespace models
using ModelsCommand = std::variant<models::Download, models::Status, models::Path, models::Prune>;

namespace rules {
struct Init {};
struct Test {
  std::string text;
};
}  // namespace rules
using RulesCommand = std::variant<rules::Init, rules::Test>;

namespace tags {
struct Bound {
  float threshold = 0.85f;
  std::uint32_t min_count = 2;
  bool reconcile = false;
  bool compact = false;
};
struct Vectors {
  bool compact = false;
};
}  // namespace tags
using TagsCommand = std::variant<tags::Bound, tags::Vectors>;

namespace prompts {
struct Bake {
  std::optional<std::filesystem::path> out;
};
}  // namespace prompts
using PromptsCommand = std::variant<prompts::Bake>;

// ----- The ten commands; cli.cpp binds each option row to its field -----

namespace commands {
struct Classify {
  std::vector<std::filesystem::path> paths;
  std::optional<std::string> text;
  bool read_stdin = false;
  bool serve = false;
  std::string kind = "auto";  // "auto", "string", "image" or "file"
  bool offline = false;
  bool no_ml = false;
  bool no_ocr = false;
  bool no_image_tags = false;
  bool label = false;  // also --enrich
  std::optional<std::string> enrich_detail;  // accepted and ignored
  bool enrich_objects = false;               // accepted and ignored
  bool vectors = false;
  bool compact = false;
};
struct Embed {
  std::optional<std::string> query;
  bool serve = false;
  bool compact = false;
};
struct Models {
  ModelsCommand command;
};
struct Eval {
  std::filesystem::path manifest;
  std::optional<std::filesystem::path> report;
  std::optional<std::filesystem::path> json;
  std::optional<std::uint64_t> limit;
  bool offline = false;
  bool no_ml = false;
};
struct Doctor {};
struct Taxonomy {};
struct Rules {
  std::optional<RulesCommand> command;  // absent: list the rules
};
struct Tags {
  TagsCommand command;
};
struct Prompts {
  PromptsCommand command;
};
struct Label {
  std::vector<std::filesystem::path> paths;
  std::optional<std::string> text;
  bool read_stdin = false;
  bool offline = false;
  bool raw = false;
  bool compact = false;
};
}  // namespace commands

using Commands = std::variant<commands::Classify, commands::Embed, commands::Models, commands::Eval,
                              commands::Doctor, commands::Taxonomy, commands::Rules,
                              commands::Tags, commands::Prompts, commands::Label>;

// The parsed command line.
struct Cli {
  Speed speed = Speed::Balanced;
  Commands command;
};

// The program name usage lines show: the file-name part of the first argument word when it is
// valid UTF-8, else "vesk".
std::string program_name_from(const std::string& argv0);

// Parses the whole argument vector (argv[0] first). Either a Cli, or what to print and the exit
// status (help and version: standard output, 0; argument errors and the help shown for a missing
// command word: standard error, 2).
std::variant<Cli, ParseExit> parse_command_line(const std::vector<std::string>& argv);

}  // namespace vesk::cli
