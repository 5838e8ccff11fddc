// A small table-driven command-line parser.
//
// A program describes its command tree as data: CommandSpecs holding ArgSpec rows and nested
// CommandSpecs. Each row names its option, its help and the field its value goes to:
//
//   make_switch("compact", &fields.compact, "Compact single-line JSON"),
//   make_option("limit", "LIMIT", &fields.limit, "Only the first N items"),
//
// The type of the field says how the value word is read and checked, once, by the parser; the
// program reads nothing back. finish_command_tree adds what every command gets for free
// (-h/--help, the root's -V/--version, a `help` command word wherever there are further command
// words) and copies global options down the tree. parse_args then stores every value in its field
// and calls on_chosen of the last command word given, or returns a ParseExit carrying the text to
// print, the stream and the exit status: help and version go to standard output with status 0,
// argument errors to standard error with status 2.
//
// Help screens, usage lines and error messages follow the conventions people know from clap.
// Every argument error ends with the usage line of the command concerned, as its help shows it:
//
//   error: unexpected argument '--compat' found
//
//   tip: a similar argument exists: '--compact'
//
//   Usage: vesk classify [OPTIONS] [PATHS]...
//
//   For more information, try '--help'.
//
// An option takes exactly one value: attached with '=', or the next word, even one that begins
// with a hyphen.
//
// A tree holds pointers to the fields its rows fill: build it beside them, for one parse.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vesk::args {

// How an argument's words are checked before its field reads them.
enum class ValueType {
  Switch,  // no value: present means yes
  Text,    // one value that must be valid UTF-8
  Path,    // one value taken exactly as given
  Choice,  // one UTF-8 value out of a fixed list (ArgSpec::choices)
};

// Why a value word was refused: the value as the message shows it, and the reason.
struct Refusal {
  std::string shown;
  std::string reason;
};

// Reads one value word into an argument's field: nothing once it is stored, else why the word was
// refused. The make_* functions make it from the field they are given.
using Store = std::function<std::optional<Refusal>(const std::string& word)>;

// Reads the word of a custom option into its field: success once it is stored, else the reason
// the word was refused.
using ValueReader = std::function<Status(std::string_view word)>;

// A ValueReader that stores in *to what `parse` makes of the word, and refuses the word with
// parse's message.
template <class T>
ValueReader parsed_by(Result<T> (*parse)(std::string_view), T* to) {
  return [parse, to](std::string_view word) -> Status {
    Result<T> value = parse(word);
    if (!value) return Err(std::move(value.error()));
    *to = std::move(*value);
    return {};
  };
}

// One argument of a command: an option (--name VALUE), a switch (--name) or a positional.
struct ArgSpec {
  std::string long_name;   // without the dashes; empty for positionals
  std::string value_name;  // shown as <VALUE_NAME>; empty for switches
  ValueType type = ValueType::Switch;
  Store store;             // where the value goes; a default value is stored there first
  std::string help;        // short help (-h)
  std::string long_help;   // shown by --help instead of `help`; may be empty
  std::optional<std::string> default_value;
  std::vector<std::string> choices;         // for Choice
  std::vector<std::string> hidden_aliases;  // other long names, never shown
  bool required = false;
  bool hidden = false;
  bool global = false;    // accepted at every depth below the command that defines it
  bool positional = false;
  bool multiple = false;  // positional taking any number of words

  // Filled in by finish_command_tree.
  char short_name = 0;    // only the built-in -h and -V have one
  int display_order = 999;
  int index = 0;          // 1-based position of a positional
  bool values_optional = false;  // positional whose words may all be absent even when named
  bool inherited = false;        // a global argument copied from a command above
  enum class Builtin { None, Help, Version } builtin = Builtin::None;

  // Fluent helpers for building tables.
  ArgSpec& with_long_help(std::string text);
  // Shown in the help; stored in the field before the words are read.
  ArgSpec& with_default(std::string value);
  // Makes a text option one that takes only these values.
  ArgSpec& with_choices(std::vector<std::string> values);
  ArgSpec& with_hidden_alias(std::string name);
  ArgSpec& as_required();
  ArgSpec& as_hidden();
  ArgSpec& as_global();
};

// A switch `--long-name`: *to becomes true when it is given.
ArgSpec make_switch(std::string long_name, bool* to, std::string help = "");

// An option `--long-name <VALUE_NAME>` taking one value, read by the type of its field: text
// (valid UTF-8), a path taken exactly as given, a non-negative 64-bit count, an unsigned 32-bit
// number, a 32-bit float, or what `read` makes of a UTF-8 word.
ArgSpec make_option(std::string long_name, std::string value_name, std::string* to,
                    std::string help = "");
ArgSpec make_option(std::string long_name, std::string value_name, std::optional<std::string>* to,
                    std::string help = "");
ArgSpec make_option(std::string long_name, std::string value_name,
                    std::optional<std::filesystem::path>* to, std::string help = "");
ArgSpec make_option(std::string long_name, std::string value_name,
                    std::optional<std::uint64_t>* to, std::string help = "");
ArgSpec make_option(std::string long_name, std::string value_name, std::uint32_t* to,
                    std::string help = "");
ArgSpec make_option(std::string long_name, std::string value_name, float* to, std::string help = "");
ArgSpec make_option(std::string long_name, std::string value_name, ValueReader read,
                    std::string help = "");

// A path positional shown as <VALUE_NAME> (with as_required) or, into a list, as [VALUE_NAME]...
// taking any number of words.
ArgSpec make_positional(std::string value_name, std::filesystem::path* to, std::string help = "");
ArgSpec make_positional(std::string value_name, std::vector<std::filesystem::path>* to,
                        std::string help = "");

struct CommandSpec {
  std::string name;
  std::string about;
  std::string long_about;  // shown by --help and `help` instead of `about`; may be empty
  std::string version;     // root only: enables -V/--version
  std::vector<ArgSpec> args;
  std::vector<CommandSpec> subcommands;
  bool subcommand_required = false;
  bool help_when_empty = false;  // given no argument at all: help on standard error, status 2
  // Called once the words are accepted, on the last command word given, after every value has
  // been stored.
  std::function<void()> on_chosen;

  // Filled in by finish_command_tree.
  std::string bin_name;  // program name and command words, e.g. "vesk models prune"
  bool is_help_command = false;
  bool long_help_exists = false;
};

// Adds the built-in arguments and command words, numbers the arguments for display, copies global
// arguments down the tree and names every command after `program_name`. Call once per tree.
void finish_command_tree(CommandSpec& root, const std::string& program_name);

// What the process prints and the status it ends with, when parsing does not lead to a command.
struct ParseExit {
  int status = 0;
  bool to_stdout = false;
  std::string text;
};

// Parses the argument words (without the program name) against a finished tree: stores each
// value in its field and calls on_chosen of the last command word given. Nothing when the words
// were accepted, else what to print. A global argument ends with the value given deepest in the
// tree; a value is stored even when a later word is refused.
std::optional<ParseExit> parse_args(const CommandSpec& root, const std::vector<std::string>& words);

// Help text of one command (long form when asked for and the command has long texts).
std::string render_help(const CommandSpec& cmd, bool use_long);

// The usage line of a command as shown in its help, without the "Usage: " heading.
std::string render_usage(const CommandSpec& cmd);

// Rust-style number reading, as the parser checks them: the number, else the reason.
Result<std::uint64_t> parse_count(std::string_view s);
Result<float> parse_f32(std::string_view s);

}  // namespace vesk::args
