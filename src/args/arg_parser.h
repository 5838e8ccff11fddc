// A small table-driven command-line parser.
//
// A program describes its command tree as data (CommandSpec holding ArgSpec rows and nested
// CommandSpecs); finish_command_tree adds what every command gets for free (-h/--help, the root's
// -V/--version, a `help` command word wherever there are further command words) and copies global
// options down the tree. parse_args then turns the argument words into a Matches tree, or into a
// ParseExit carrying the text to print, the stream and the exit status: help and version go to
// standard output with status 0, argument errors to standard error with status 2.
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
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vesk::args {

// How an argument's words are read and checked.
enum class ValueType {
  Switch,  // no value: present means yes
  Text,    // one value that must be valid UTF-8
  Path,    // one value taken exactly as given
  Choice,  // one value out of a fixed list (ArgSpec::choices)
  Custom,  // one UTF-8 value checked by ArgSpec::check
  Count,   // a non-negative whole number (64-bit)
  U32,     // an unsigned 32-bit whole number
  F32,     // a 32-bit floating-point number
};

// Checks a value of a Custom argument: nothing when it is accepted, else the reason.
using ValueCheck = std::optional<std::string> (*)(std::string_view value);

// Why a value word was refused: the value as the message shows it, and the reason.
struct Refusal {
  std::string shown;
  std::string reason;
};

// Reads one value word into an argument's destination: nothing once it is stored, else why the
// word was refused. The make_* functions make it from the destination they are given.
using Store = std::function<std::optional<Refusal>(const std::string& word)>;

// Reads the word of a custom option into its destination: nothing once it is stored, else the
// reason the word was refused.
using ValueReader = std::function<std::optional<std::string>(std::string_view word)>;

// A ValueReader that stores in *to what `parse` makes of the word, and refuses the word with
// parse's message.
template <class T>
ValueReader parsed_by(Result<T> (*parse)(std::string_view), T* to) {
  return [parse, to](std::string_view word) -> std::optional<std::string> {
    Result<T> value = parse(word);
    if (!value) return value.error();
    *to = std::move(*value);
    return std::nullopt;
  };
}

// One argument of a command: an option (--name VALUE), a switch (--name) or a positional.
struct ArgSpec {
  std::string id;          // the name the program reads it back under
  std::string long_name;   // without the dashes; empty for positionals
  std::string value_name;  // shown as <VALUE_NAME>; empty for switches
  ValueType type = ValueType::Switch;
  std::string help;        // short help (-h)
  std::string long_help;   // shown by --help instead of `help`; may be empty
  std::optional<std::string> default_value;
  std::vector<std::string> choices;         // for Choice (with_choices makes a Text row one)
  ValueCheck check = nullptr;               // for Custom
  std::vector<std::string> hidden_aliases;  // other long names, never shown
  bool required = false;
  bool hidden = false;
  bool global = false;    // accepted at every depth below the command that defines it
  bool positional = false;
  bool multiple = false;  // positional taking any number of words
  Store store;            // where the value goes; default values are stored too

  // Filled in by finish_command_tree.
  char short_name = 0;    // only the built-in -h and -V have one
  int display_order = 999;
  int index = 0;          // 1-based position of a positional
  bool values_optional = false;  // positional whose words may all be absent even when named
  bool inherited = false;        // a global argument copied from a command above
  enum class Builtin { None, Help, Version } builtin = Builtin::None;

  // Fluent helpers for building tables.
  ArgSpec& with_long_help(std::string text);
  ArgSpec& with_default(std::string value);
  ArgSpec& with_choices(std::vector<std::string> values);
  ArgSpec& with_check(ValueCheck fn);
  ArgSpec& with_hidden_alias(std::string name);
  ArgSpec& as_required();
  ArgSpec& as_hidden();
  ArgSpec& as_global();
  ArgSpec& as_multiple();
};

// A switch `--id` (underscores become hyphens).
ArgSpec make_switch(std::string id, std::string help = "");
// An option `--id <VALUE_NAME>` taking one value.
ArgSpec make_option(std::string id, std::string value_name, ValueType type, std::string help = "");
// A positional argument shown as <VALUE_NAME> (required) or [VALUE_NAME]... (a word list).
ArgSpec make_positional(std::string id, std::string value_name, ValueType type,
                        std::string help = "");

// Rows bound to their destinations: the parser checks each value word once, by the type of the
// destination, and stores it there, so that the program reads nothing back.
//
// A switch `--long-name`: *to becomes true when it is given.
ArgSpec make_switch(std::string long_name, bool* to, std::string help = "");
// An option `--long-name <VALUE_NAME>` taking one value: text (valid UTF-8; one of a fixed list
// with with_choices), a path taken exactly as given, a non-negative 64-bit count, an unsigned
// 32-bit number, a 32-bit float, or what `read` makes of it (valid UTF-8 first).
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
// A path positional shown as <VALUE_NAME>, or, into a list, [VALUE_NAME]... taking any number of
// words.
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

// One argument as parsed: its raw words, and whether they came from the command line (as opposed
// to a default).
struct MatchedArg {
  std::string id;
  std::vector<std::string> values;
  bool explicit_value = false;
};

// The parse result of one command level and, below it, of the chosen command word.
struct Matches {
  std::vector<MatchedArg> args;  // in the order they were first seen
  std::string subcommand_name;   // empty when no further command word was given
  std::unique_ptr<Matches> subcommand;

  const MatchedArg* find(std::string_view id) const;
  MatchedArg* find(std::string_view id);
};

// What the process prints and the status it ends with, when parsing does not lead to a command.
struct ParseExit {
  int status = 0;
  bool to_stdout = false;
  std::string text;
};

struct ParseResult {
  std::optional<Matches> matches;  // set when the words were accepted
  ParseExit exit;                  // otherwise
};

// Parses the argument words (without the program name) against a finished tree.
ParseResult parse_args(const CommandSpec& root, const std::vector<std::string>& words);

// Help text of one command (long form when asked for and the command has long texts).
std::string render_help(const CommandSpec& cmd, bool use_long);

// The usage line of a command as shown in its help, without the "Usage: " heading.
std::string render_usage(const CommandSpec& cmd);

// Renders a plain argument error against `cmd`: the message, the usage line and the help tip.
std::string render_plain_error(const CommandSpec& cmd, std::string_view message);

// Helpers shared with the read-back of typed values.
// Rust-style number reading, as the parser checks them: nothing on success, else the reason.
std::optional<std::string> parse_count(std::string_view s, std::uint64_t* out);
std::optional<std::string> parse_f32(std::string_view s, float* out);

}  // namespace vesk::args
