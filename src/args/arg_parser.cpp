// Argument tables: building the rows, reading number words, finishing the tree.

#include "args/arg_parser.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

namespace vesk::args {

// ---------------------------------------------------------------------------------------------
// Building argument tables

ArgSpec& ArgSpec::with_long_help(std::string text) {
  long_help = std::move(text);
  return *this;
}
ArgSpec& ArgSpec::with_default(std::string value) {
  default_value = std::move(value);
  return *this;
}
// Also switches the row's type to Choice, replacing the Text or Path type that the make_ functions
// set. The store stays as it was.
ArgSpec& ArgSpec::with_choices(std::vector<std::string> values) {
  type = ValueType::Choice;
  choices = std::move(values);
  return *this;
}
ArgSpec& ArgSpec::with_hidden_alias(std::string name) {
  hidden_aliases.push_back(std::move(name));
  return *this;
}
ArgSpec& ArgSpec::as_required() {
  required = true;
  return *this;
}
ArgSpec& ArgSpec::as_hidden() {
  hidden = true;
  return *this;
}
// Marks the row for copying: finish() hands it to each subcommand below, apart from the generated
// help command.
ArgSpec& ArgSpec::as_global() {
  global = true;
  return *this;
}

// ---------------------------------------------------------------------------------------------
// Number reading

namespace {

// Reads a signed 64-bit integer the way Rust's `str::parse::<i64>` does.
Result<std::int64_t> parse_i64(std::string_view s) {
  if (s.empty()) return Err("cannot parse integer from empty string");
  bool negative = false;
  std::string_view digits = s;
  if (s[0] == '+' || s[0] == '-') {
    // A lone sign is refused here, since the loop below would see no digits and return 0.
    if (s.size() == 1) return Err("invalid digit found in string");
    negative = s[0] == '-';
    digits.remove_prefix(1);
  }
  std::int64_t value = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return Err("invalid digit found in string");
    int d = ch - '0';
    // Checked before multiplying, because signed overflow is undefined. 922337203685477580 still
    // passes and becomes 9223372036854775800; the checks below then decide on the last digit.
    if (value > std::numeric_limits<std::int64_t>::max() / 10 ||
        value < std::numeric_limits<std::int64_t>::min() / 10) {
      return Err(negative ? "number too small to fit in target type"
                          : "number too large to fit in target type");
    }
    value *= 10;
    // A negative number is built downwards from zero, as the minimum has no positive counterpart.
    // After -9223372036854775800, the digit 8 still fits, while the positive side stops at 7.
    if (negative) {
      if (value < std::numeric_limits<std::int64_t>::min() + d)
        return Err("number too small to fit in target type");
      value -= d;
    } else {
      if (value > std::numeric_limits<std::int64_t>::max() - d)
        return Err("number too large to fit in target type");
      value += d;
    }
  }
  return value;
}

// Folds only A-Z, so the result does not depend on the locale; other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Takes an optional '+' and decimal digits. A '-' is not stripped, so "-1" fails in the loop as an
// invalid digit.
Result<std::uint64_t> parse_count(std::string_view s) {
  if (s.empty()) return Err("cannot parse integer from empty string");
  std::string_view digits = s;
  if (s[0] == '+') {
    if (s.size() == 1) return Err("invalid digit found in string");
    digits.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return Err("invalid digit found in string");
    std::uint64_t d = static_cast<std::uint64_t>(ch - '0');
    // Tests value * 10 + d against the maximum without computing it. With value
    // 1844674407370955161 the digit 5 gives exactly the maximum and passes; with 6 the bound drops
    // to 1844674407370955160 and the word is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      return Err("number too large to fit in target type");
    }
    value = value * 10 + d;
  }
  return value;
}

// Checks the whole spelling by hand before strtof sees it, because strtof alone would also take
// leading spaces, hexadecimal floats and a valid prefix with junk after it. So "5.", ".5" and
// "-1e3" pass, while " 1", "0x10" and "1.5x" are refused.
Result<float> parse_f32(std::string_view s) {
  if (s.empty()) return Err("cannot parse float from empty string");
  std::string_view body = s;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity")) {
    const float inf = std::numeric_limits<float>::infinity();
    return negative ? -inf : inf;
  }
  // The sign is accepted but dropped: "-nan" gives the same value as "nan".
  if (ascii_iequals(body, "nan")) return std::numeric_limits<float>::quiet_NaN();
  // digits [ '.' digits ] [ ('e'|'E') [sign] digits ], with at least one mantissa digit.
  std::size_t i = 0, mantissa_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  }
  // Digits on either side of the point count together, so this refuses ".", "e5" and a lone sign.
  if (mantissa_digits == 0) return Err("invalid float literal");
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    // Without this, "1e" or "1e+" would be read by strtof as 1 with the rest ignored.
    if (exp_digits == 0) return Err("invalid float literal");
  }
  if (i != body.size()) return Err("invalid float literal");
  // The text is now a plain decimal number, which strtof rounds correctly.
  std::string text(s);
  // Reads the copy because strtof needs a terminated string; the copy still has its sign. Range is
  // not checked: "1e39" becomes infinity instead of an error. The point is read by the C locale in
  // force, so that locale must use '.'.
  return std::strtof(text.c_str(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Rows bound to their fields

namespace {

// Shared base of switches, options and the built-in flags. The built-in flags pass a null store,
// so their rows must be recognised by their builtin mark and not stored.
ArgSpec named(std::string long_name, std::string value_name, ValueType type, std::string help,
              Store store) {
  ArgSpec arg;
  arg.long_name = std::move(long_name);
  arg.value_name = std::move(value_name);
  arg.type = type;
  arg.help = std::move(help);
  arg.store = std::move(store);
  return arg;
}

ArgSpec positional(std::string value_name, std::string help, Store store) {
  ArgSpec arg;
  arg.value_name = std::move(value_name);
  arg.type = ValueType::Path;
  arg.help = std::move(help);
  arg.positional = true;
  arg.store = std::move(store);
  return arg;
}

// A Store that assigns the word itself (or the path it names) to *to.
template <class T>
Store assigning(T* to) {
  // Holds a bare pointer, as do the other stores below that write to a field: the target must
  // outlive every copy of the row and must not move.
  return [to](const std::string& word) -> std::optional<Refusal> {
    *to = word;
    return std::nullopt;
  };
}

}  // namespace

// The word is ignored, and the store can only set the flag, so its starting value has to come from
// the owner of the field.
ArgSpec make_switch(std::string long_name, bool* to, std::string help) {
  return named(std::move(long_name), "", ValueType::Switch, std::move(help),
               [to](const std::string&) -> std::optional<Refusal> {
                 *to = true;
                 return std::nullopt;
               });
}

ArgSpec make_option(std::string long_name, std::string value_name, std::string* to, std::string help) {
  return named(std::move(long_name), std::move(value_name), ValueType::Text, std::move(help),
               assigning(to));
}

// The optional target tells an option that was not given from one given as an empty string.
ArgSpec make_option(std::string long_name, std::string value_name, std::optional<std::string>* to,
                    std::string help) {
  return named(std::move(long_name), std::move(value_name), ValueType::Text, std::move(help),
               assigning(to));
}

ArgSpec make_option(std::string long_name, std::string value_name,
                    std::optional<std::filesystem::path>* to, std::string help) {
  return named(std::move(long_name), std::move(value_name), ValueType::Path, std::move(help),
               assigning(to));
}

ArgSpec make_option(std::string long_name, std::string value_name, std::optional<std::uint64_t>* to,
                    std::string help) {
  return named(std::move(long_name), std::move(value_name), ValueType::Text, std::move(help),
               [to](const std::string& word) -> std::optional<Refusal> {
                 Result<std::uint64_t> value = parse_count(word);
                 // The target is written only after a successful read, so a refused word leaves
                 // the earlier value in place.
                 if (!value) return Refusal{word, value.error()};
                 *to = *value;
                 return std::nullopt;
               });
}

ArgSpec make_option(std::string long_name, std::string value_name, std::uint32_t* to,
                    std::string help) {
  return named(std::move(long_name), std::move(value_name), ValueType::Text, std::move(help),
               [to](const std::string& word) -> std::optional<Refusal> {
                 // Read as a signed 64-bit number first, so that "-1" gets the range message below
                 // and not a complaint about an invalid digit.
                 Result<std::int64_t> value = parse_i64(word);
                 if (!value) return Refusal{word, value.error()};
                 if (*value < 0 ||
                     *value > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
                   // The refusal shows the number as read, not as typed: "+04294967296" is
                   // reported as 4294967296.
                   std::string shown = std::to_string(*value);
                   return Refusal{shown, shown + " is not in 0..=4294967295"};
                 }
                 *to = static_cast<std::uint32_t>(*value);
                 return std::nullopt;
               });
}

ArgSpec make_option(std::string long_name, std::string value_name, float* to, std::string help) {
  return named(std::move(long_name), std::move(value_name), ValueType::Text, std::move(help),
               [to](const std::string& word) -> std::optional<Refusal> {
                 Result<float> value = parse_f32(word);
                 if (!value) return Refusal{word, value.error()};
                 *to = *value;
                 return std::nullopt;
               });
}

// The reader both parses and stores the word; its error text becomes the reason of the refusal.
ArgSpec make_option(std::string long_name, std::string value_name, ValueReader read, std::string help) {
  return named(std::move(long_name), std::move(value_name), ValueType::Text, std::move(help),
               [read = std::move(read)](const std::string& word) -> std::optional<Refusal> {
                 Status stored = read(word);
                 if (!stored) return Refusal{word, stored.error()};
                 return std::nullopt;
               });
}

ArgSpec make_positional(std::string value_name, std::filesystem::path* to, std::string help) {
  return positional(std::move(value_name), std::move(help), assigning(to));
}

ArgSpec make_positional(std::string value_name, std::vector<std::filesystem::path>* to,
                        std::string help) {
  ArgSpec arg = positional(std::move(value_name), std::move(help),
                           [to](const std::string& word) -> std::optional<Refusal> {
                             // Each call appends, so words gather in the order they are stored,
                             // after whatever the vector already held.
                             to->emplace_back(word);
                             return std::nullopt;
                           });
  arg.multiple = true;
  return arg;
}

// ---------------------------------------------------------------------------------------------
// Finishing the tree

namespace {

constexpr const char* kHelpAbout = "Print this message or the help of the given subcommand(s)";

// Hidden rows do not count, since pointing to longer help would promise text for an argument that
// is not shown.
bool compute_long_help_exists(const CommandSpec& cmd) {
  if (!cmd.long_about.empty()) return true;
  for (const ArgSpec& a : cmd.args) {
    if (!a.hidden && !a.long_help.empty()) return true;
  }
  return false;
}

CommandSpec make_help_command() {
  CommandSpec help;
  help.name = "help";
  help.about = kHelpAbout;
  help.is_help_command = true;
  // No store: the words name commands and have no field to go to. The Path type that positional()
  // sets is replaced by Text below.
  ArgSpec arg = positional("COMMAND", "Print help for the subcommand(s)", nullptr);
  arg.type = ValueType::Text;
  arg.multiple = true;
  arg.values_optional = true;
  help.args.push_back(std::move(arg));
  return help;
}

// Numbers the rows, adds the built-in ones, then passes global rows down and recurses. It appends
// without looking for earlier additions, so a second run over the same tree would duplicate the
// help rows.
void finish(CommandSpec& cmd, const std::string& bin_name, bool is_root) {
  cmd.bin_name = bin_name;
  // Own arguments are shown in definition order; inherited global arguments arrive already
  // numbered by the command that defines them.
  int order = 0;
  int index = 0;
  for (ArgSpec& a : cmd.args) {
    if (a.positional) {
      // Positionals count from 1 on their own and take no display number: for options A and B
      // around a positional P, A gets 0, B gets 1 and P gets index 1.
      a.index = ++index;
    } else if (a.builtin == ArgSpec::Builtin::None && a.display_order == 999) {
      a.display_order = order++;
    }
  }
  // The help command gets its name and its positional's index, but no help flag of its own.
  if (cmd.is_help_command) return;

  // Inherited rows are already in cmd.args here, so a global argument with long help makes this
  // true for the subcommands that receive it as well.
  cmd.long_help_exists = compute_long_help_exists(cmd);
  ArgSpec help = named("help", "", ValueType::Switch, "", nullptr);
  help.short_name = 'h';
  help.builtin = ArgSpec::Builtin::Help;
  if (cmd.long_help_exists) {
    help.help = "Print help (see more with '--help')";
    help.long_help = "Print help (see a summary with '-h')";
  } else {
    help.help = "Print help";
  }
  // Added after the numbering loop, so the built-in flags use up no display numbers.
  cmd.args.push_back(std::move(help));
  if (is_root && !cmd.version.empty()) {
    ArgSpec version = named("version", "", ValueType::Switch, "Print version", nullptr);
    version.short_name = 'V';
    version.builtin = ArgSpec::Builtin::Version;
    cmd.args.push_back(std::move(version));
  }
  // Must come before the loop below: growing the vector during it would invalidate its references,
  // and the loop also finishes this new command.
  if (!cmd.subcommands.empty()) cmd.subcommands.push_back(make_help_command());

  for (CommandSpec& sub : cmd.subcommands) {
    if (!sub.is_help_command) {
      // Global arguments keep the display position they have where they are defined.
      std::vector<ArgSpec> inherited;
      for (const ArgSpec& a : cmd.args) {
        if (!a.global) continue;
        // A subcommand's own argument of the same long name wins over the inherited one.
        bool present = std::any_of(sub.args.begin(), sub.args.end(),
                                   [&](const ArgSpec& s) { return s.long_name == a.long_name; });
        if (!present) inherited.push_back(a);
      }
      for (ArgSpec& a : inherited) {
        // The copy keeps its store, so the option writes to the same field wherever it is given on
        // the command line.
        a.inherited = true;
        sub.args.push_back(std::move(a));
      }
    }
    // Runs after the global rows are appended, so they travel on to deeper levels. For "tool", a
    // command "a" with a subcommand "b" yields "tool a" and then "tool a b".
    finish(sub, bin_name + " " + sub.name, false);
  }
}

}  // namespace

// Call once, when all rows and subcommands are in place; anything added later gets no number, help
// flag or inherited arguments.
void finish_command_tree(CommandSpec& root, const std::string& program_name) {
  finish(root, program_name, true);
}

}  // namespace vesk::args
