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

struct ModelsDownload {
  bool label = false;  // --label (hidden alias --enrich)
};
struct ModelsStatus {};
struct ModelsPath {};
struct ModelsPrune {
  bool deep = false;
  bool dry_run = false;
  bool json = false;
};
using ModelsCommand = std::variant<ModelsDownload, ModelsStatus, ModelsPath, ModelsPrune>;

struct RulesInit {};
struct RulesTest {
  std::string text;
};
using RulesCommand = std::variant<RulesInit, RulesTest>;

struct TagsBound {
  float threshold = 0.85f;
  std::uint32_t min_count = 2;
  bool reconcile = false;
  bool compact = false;
};
struct TagsVectors {
  bool compact = false;
};
using TagsCommand = std::variant<TagsBound, TagsVectors>;

struct PromptsBake {
  std::optional<std::filesystem::path> out;
};
using PromptsCommand = std::variant<PromptsBake>;

// ----- The ten commands; cli.cpp binds each option row to its field -----

struct ClassifyArgs {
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
struct EmbedArgs {
  std::optional<std::string> query;
  bool serve = false;
  bool compact = false;
};
struct ModelsArgs {
  ModelsCommand command;
};
struct EvalArgs {
  std::filesystem::path manifest;
  std::optional<std::filesystem::path> report;
  std::optional<std::filesystem::path> json;
  std::optional<std::uint64_t> limit;
  bool offline = false;
  bool no_ml = false;
};
struct DoctorArgs {};
struct TaxonomyArgs {};
struct RulesArgs {
  std::optional<RulesCommand> command;  // absent: list the rules
};
struct TagsArgs {
  TagsCommand command;
};
struct PromptsArgs {
  PromptsCommand command;
};
struct LabelArgs {
  std::vector<std::filesystem::path> paths;
  std::optional<std::string> text;
  bool read_stdin = false;
  bool offline = false;
  bool raw = false;
  bool compact = false;
};

using Commands = std::variant<ClassifyArgs, EmbedArgs, ModelsArgs, EvalArgs, DoctorArgs, TaxonomyArgs,
                              RulesArgs, TagsArgs, PromptsArgs, LabelArgs>;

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
