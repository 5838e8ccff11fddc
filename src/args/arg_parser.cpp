#include "args/arg_parser.h"

#include "base/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <tuple>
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
ArgSpec& ArgSpec::as_global() {
  global = true;
  return *this;
}

// ---------------------------------------------------------------------------------------------
// UTF-8 and number reading

namespace {

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    utf8::Decoded d = utf8::decode(s, i);
    out.push_back(d.cp);
    i += d.len;
  }
  return out;
}

std::size_t display_width(std::string_view s) { return to_u32(s).size(); }

// Reads a signed 64-bit integer the way Rust's `str::parse::<i64>` does.
std::optional<std::string> parse_i64(std::string_view s, std::int64_t* out) {
  if (s.empty()) return "cannot parse integer from empty string";
  bool negative = false;
  std::string_view digits = s;
  if (s[0] == '+' || s[0] == '-') {
    if (s.size() == 1) return "invalid digit found in string";
    negative = s[0] == '-';
    digits.remove_prefix(1);
  }
  std::int64_t value = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return "invalid digit found in string";
    int d = ch - '0';
    if (value > std::numeric_limits<std::int64_t>::max() / 10 ||
        value < std::numeric_limits<std::int64_t>::min() / 10) {
      return negative ? "number too small to fit in target type"
                      : "number too large to fit in target type";
    }
    value *= 10;
    if (negative) {
      if (value < std::numeric_limits<std::int64_t>::min() + d)
        return "number too small to fit in target type";
      value -= d;
    } else {
      if (value > std::numeric_limits<std::int64_t>::max() - d)
        return "number too large to fit in target type";
      value += d;
    }
  }
  *out = value;
  return std::nullopt;
}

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

std::optional<std::string> parse_count(std::string_view s, std::uint64_t* out) {
  if (s.empty()) return "cannot parse integer from empty string";
  std::string_view digits = s;
  if (s[0] == '+') {
    if (s.size() == 1) return "invalid digit found in string";
    digits.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return "invalid digit found in string";
    std::uint64_t d = static_cast<std::uint64_t>(ch - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      return "number too large to fit in target type";
    }
    value = value * 10 + d;
  }
  *out = value;
  return std::nullopt;
}

std::optional<std::string> parse_f32(std::string_view s, float* out) {
  if (s.empty()) return "cannot parse float from empty string";
  std::string_view body = s;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity")) {
    *out = negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return std::nullopt;
  }
  if (ascii_iequals(body, "nan")) {
    *out = std::numeric_limits<float>::quiet_NaN();
    return std::nullopt;
  }
  // digits [ '.' digits ] [ ('e'|'E') [sign] digits ], with at least one mantissa digit.
  std::size_t i = 0, mantissa_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return "invalid float literal";
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return "invalid float literal";
  }
  if (i != body.size()) return "invalid float literal";
  // The text is now a plain decimal number, which strtof rounds correctly.
  std::string text(s);
  *out = std::strtof(text.c_str(), nullptr);
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Rows bound to their fields

namespace {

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
  return [to](const std::string& word) -> std::optional<Refusal> {
    *to = word;
    return std::nullopt;
  };
}

}  // namespace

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
                 std::uint64_t value = 0;
                 if (auto reason = parse_count(word, &value)) return Refusal{word, *reason};
                 *to = value;
                 return std::nullopt;
               });
}

ArgSpec make_option(std::string long_name, std::string value_name, std::uint32_t* to,
                    std::string help) {
  return named(std::move(long_name), std::move(value_name), ValueType::Text, std::move(help),
               [to](const std::string& word) -> std::optional<Refusal> {
                 std::int64_t value = 0;
                 if (auto reason = parse_i64(word, &value)) return Refusal{word, *reason};
                 if (value < 0 ||
                     value > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
                   std::string shown = std::to_string(value);
                   return Refusal{shown, shown + " is not in 0..=4294967295"};
                 }
                 *to = static_cast<std::uint32_t>(value);
                 return std::nullopt;
               });
}

ArgSpec make_option(std::string long_name, std::string value_name, float* to, std::string help) {
  return named(std::move(long_name), std::move(value_name), ValueType::Text, std::move(help),
               [to](const std::string& word) -> std::optional<Refusal> {
                 if (auto reason = parse_f32(word, to)) return Refusal{word, *reason};
                 return std::nullopt;
               });
}

ArgSpec make_option(std::string long_name, std::string value_name, ValueReader read, std::string help) {
  return named(std::move(long_name), std::move(value_name), ValueType::Text, std::move(help),
               [read = std::move(read)](const std::string& word) -> std::optional<Refusal> {
                 if (auto reason = read(word)) return Refusal{word, *reason};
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
  ArgSpec arg = positional("COMMAND", "Print help for the subcommand(s)", nullptr);
  arg.type = ValueType::Text;
  arg.multiple = true;
  arg.values_optional = true;
  help.args.push_back(std::move(arg));
  return help;
}

void finish(CommandSpec& cmd, const std::string& bin_name, bool is_root) {
  cmd.bin_name = bin_name;
  // Own arguments are shown in definition order; inherited global arguments arrive already
  // numbered by the command that defines them.
  int order = 0;
  int index = 0;
  for (ArgSpec& a : cmd.args) {
    if (a.positional) {
      a.index = ++index;
    } else if (a.builtin == ArgSpec::Builtin::None && a.display_order == 999) {
      a.display_order = order++;
    }
  }
  if (cmd.is_help_command) return;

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
  cmd.args.push_back(std::move(help));
  if (is_root && !cmd.version.empty()) {
    ArgSpec version = named("version", "", ValueType::Switch, "Print version", nullptr);
    version.short_name = 'V';
    version.builtin = ArgSpec::Builtin::Version;
    cmd.args.push_back(std::move(version));
  }
  if (!cmd.subcommands.empty()) cmd.subcommands.push_back(make_help_command());

  for (CommandSpec& sub : cmd.subcommands) {
    if (!sub.is_help_command) {
      // Global arguments keep the display position they have where they are defined.
      std::vector<ArgSpec> inherited;
      for (const ArgSpec& a : cmd.args) {
        if (!a.global) continue;
        bool present = std::any_of(sub.args.begin(), sub.args.end(),
                                   [&](const ArgSpec& s) { return s.long_name == a.long_name; });
        if (!present) inherited.push_back(a);
      }
      for (ArgSpec& a : inherited) {
        a.inherited = true;
        sub.args.push_back(std::move(a));
      }
    }
    finish(sub, bin_name + " " + sub.name, false);
  }
}

}  // namespace

void finish_command_tree(CommandSpec& root, const std::string& program_name) {
  finish(root, program_name, true);
}

// ---------------------------------------------------------------------------------------------
// Display forms

namespace {

constexpr std::size_t kTermWidth = 100;
constexpr const char* kNextLineIndent = "          ";  // two spaces and eight more

bool takes_value(const ArgSpec& a) { return a.positional || a.type != ValueType::Switch; }

// The argument as shown in messages and help: "--text <TEXT>", "--compact", "[PATHS]...",
// "<MANIFEST>". `required` overrides the argument's own setting for positionals.
std::string display_arg(const ArgSpec& a, std::optional<bool> required = std::nullopt) {
  std::string out;
  if (!a.positional) {
    out = "--" + a.long_name;
    if (takes_value(a)) out += " <" + a.value_name + ">";
    return out;
  }
  bool req = required.value_or(a.required);
  bool min_zero = a.values_optional;
  if (min_zero || !req) {
    out = "[" + a.value_name + "]";
  } else {
    out = "<" + a.value_name + ">";
  }
  if (a.multiple) out += "...";
  return out;
}

bool has_visible_subcommands(const CommandSpec& cmd) { return !cmd.subcommands.empty(); }

bool has_positionals(const CommandSpec& cmd) {
  return std::any_of(cmd.args.begin(), cmd.args.end(), [](const ArgSpec& a) { return a.positional; });
}

bool needs_options_tag(const CommandSpec& cmd) {
  for (const ArgSpec& a : cmd.args) {
    if (a.positional || a.builtin != ArgSpec::Builtin::None || a.hidden || a.required) continue;
    return true;
  }
  return false;
}

void trim_end(std::string& s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) {
    s.pop_back();
  }
}

// The usage words of a command's arguments: its required options, then every positional in
// order.
std::string usage_args(const CommandSpec& cmd) {
  std::vector<std::string> opts;
  std::vector<std::optional<std::string>> positionals;
  for (const ArgSpec& a : cmd.args) {
    if (!a.required) continue;
    std::string shown = display_arg(a, true);
    if (a.positional) {
      if (positionals.size() <= static_cast<std::size_t>(a.index)) positionals.resize(a.index + 1);
      positionals[a.index] = shown;
    } else if (std::find(opts.begin(), opts.end(), shown) == opts.end()) {
      opts.push_back(shown);
    }
  }
  for (const ArgSpec& a : cmd.args) {
    if (!a.positional || a.hidden) continue;
    if (positionals.size() <= static_cast<std::size_t>(a.index)) positionals.resize(a.index + 1);
    if (!positionals[a.index]) positionals[a.index] = display_arg(a, false);
  }
  std::string out;
  for (const std::string& o : opts) out += o + " ";
  for (const auto& p : positionals) {
    if (p) out += *p + " ";
  }
  return out;
}

// The usage line shown under every argument error: always the command's own usage line, as in
// its help, never the words the user typed.
std::string usage_for(const CommandSpec& cmd) { return "Usage: " + render_usage(cmd); }

}  // namespace

std::string render_usage(const CommandSpec& cmd) {
  std::string out = cmd.bin_name + " ";
  if (needs_options_tag(cmd)) out += "[OPTIONS] ";
  out += usage_args(cmd);
  if (has_visible_subcommands(cmd)) out += cmd.subcommand_required ? "<COMMAND>" : "[COMMAND]";
  trim_end(out);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Help screens

namespace {

std::string indent_lines(const std::string& text, std::size_t spaces) {
  std::string out;
  std::string pad(spaces, ' ');
  for (char c : text) {
    out += c;
    if (c == '\n') out += pad;
  }
  return out;
}

std::string spec_values(const ArgSpec& a, bool use_long) {
  std::vector<std::string> parts;
  if (takes_value(a) && a.default_value) {
    const std::string& d = *a.default_value;
    bool has_space = std::any_of(d.begin(), d.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n'; });
    parts.push_back("[default: " + (has_space ? "\"" + d + "\"" : d) + "]");
  }
  if (!a.choices.empty()) {
    std::string list;
    for (const std::string& c : a.choices) {
      if (!list.empty()) list += ", ";
      list += c;
    }
    parts.push_back("[possible values: " + list + "]");
  }
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += use_long ? "\n" : " ";
    out += p;
  }
  return out;
}

// The help column of one argument or command word, already indented.
std::string help_column(const std::string& about, const std::string& spec, bool is_arg,
                        bool positional_or_command, bool next_line, bool use_long,
                        std::size_t longest) {
  std::string out;
  if (next_line) out += std::string("\n") + kNextLineIndent;
  std::size_t spaces = next_line ? 10 : positional_or_command ? longest + 4 : longest + 8;
  std::string help = about;
  if (!spec.empty()) {
    if (!help.empty()) help += (use_long && is_arg) ? "\n\n" : " ";
    help += spec;
  }
  out += indent_lines(help, spaces);
  return out;
}

bool arg_next_line(const ArgSpec& a, bool use_long, std::size_t longest) {
  if (use_long) return true;
  const std::string& h = !a.help.empty() ? a.help : a.long_help;
  std::size_t width = display_width(h) + display_width(spec_values(a, false));
  std::size_t taken = a.positional ? longest + 4 : longest + 8;
  return kTermWidth >= taken && static_cast<double>(taken) / kTermWidth > 0.40 &&
         width > kTermWidth - taken;
}

std::string write_args(const std::vector<const ArgSpec*>& args, bool use_long) {
  std::size_t longest = 2;
  for (const ArgSpec* a : args) longest = std::max(longest, display_width(display_arg(*a)));
  std::vector<const ArgSpec*> sorted = args;
  auto key = [](const ArgSpec* a) {
    if (a->positional) return std::make_tuple(a->index, std::string());
    std::string k;
    if (a->short_name) {
      char c = a->short_name;
      bool lower = c >= 'a' && c <= 'z';
      k += lower ? c : static_cast<char>(c - 'A' + 'a');
      k += lower ? '0' : '1';
    } else {
      k = a->long_name;
    }
    return std::make_tuple(a->display_order, k);
  };
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const ArgSpec* x, const ArgSpec* y) { return key(x) < key(y); });
  bool next_line = std::any_of(args.begin(), args.end(),
                               [&](const ArgSpec* a) { return arg_next_line(*a, use_long, longest); });
  std::string out;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const ArgSpec& a = *sorted[i];
    if (i != 0) {
      out += "\n";
      if (next_line && use_long) out += "\n";
    }
    out += "  ";
    if (a.short_name) {
      out += std::string("-") + a.short_name;
    } else if (!a.long_name.empty()) {
      out += "    ";
    }
    if (!a.long_name.empty()) {
      if (a.short_name) out += ", ";
      out += "--" + a.long_name;
    }
    if (a.positional) {
      out += display_arg(a);
    } else if (takes_value(a)) {
      out += " <" + a.value_name + ">";
    }
    if (!use_long && !next_line) {
      std::size_t self = display_width(display_arg(a));
      out += std::string(longest + 2 - self, ' ');
    }
    const std::string& about = use_long ? (!a.long_help.empty() ? a.long_help : a.help)
                                        : (!a.help.empty() ? a.help : a.long_help);
    out += help_column(about, spec_values(a, use_long), true, a.positional, next_line, use_long,
                       longest);
  }
  return out;
}

std::string write_subcommands(const CommandSpec& cmd) {
  std::size_t longest = 2;
  for (const CommandSpec& sc : cmd.subcommands) longest = std::max(longest, display_width(sc.name));
  auto about_of = [](const CommandSpec& sc) -> const std::string& {
    return !sc.about.empty() ? sc.about : sc.long_about;
  };
  bool next_line = false;
  for (const CommandSpec& sc : cmd.subcommands) {
    std::size_t taken = longest + 4;
    if (kTermWidth >= taken && static_cast<double>(taken) / kTermWidth > 0.40 &&
        display_width(about_of(sc)) > kTermWidth - taken) {
      next_line = true;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < cmd.subcommands.size(); ++i) {
    const CommandSpec& sc = cmd.subcommands[i];
    if (i != 0) out += "\n";
    out += "  " + sc.name;
    if (!next_line) out += std::string(longest + 2 - display_width(sc.name), ' ');
    out += help_column(about_of(sc), "", false, true, next_line, false, longest);
  }
  return out;
}

}  // namespace

std::string render_help(const CommandSpec& cmd, bool use_long_requested) {
  bool use_long = use_long_requested && cmd.long_help_exists;
  std::string out;
  const std::string& about =
      (use_long && !cmd.long_about.empty()) ? cmd.long_about
                                            : (!cmd.about.empty() ? cmd.about : cmd.long_about);
  if (!about.empty()) out += about + "\n";
  out += "\nUsage: " + render_usage(cmd) + "\n\n";

  std::vector<const ArgSpec*> positionals, options;
  for (const ArgSpec& a : cmd.args) {
    if (a.hidden) continue;
    (a.positional ? positionals : options).push_back(&a);
  }
  std::vector<std::string> sections;
  if (has_visible_subcommands(cmd)) sections.push_back("Commands:\n" + write_subcommands(cmd));
  if (!positionals.empty()) sections.push_back("Arguments:\n" + write_args(positionals, use_long));
  if (!options.empty()) sections.push_back("Options:\n" + write_args(options, use_long));
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i != 0) out += "\n\n";
    out += sections[i];
  }
  std::size_t start = out.find_first_not_of('\n');
  out.erase(0, start == std::string::npos ? out.size() : start);
  trim_end(out);
  out += "\n";
  return out;
}

// ---------------------------------------------------------------------------------------------
// Errors

namespace {

struct ArgError {
  std::string message;
  std::vector<std::string> tips;
  std::optional<std::string> usage;  // with its "Usage: " heading
};

std::string render_error(const ArgError& e) {
  std::string out = "error: " + e.message;
  if (!e.tips.empty()) {
    out += "\n";
    for (const std::string& t : e.tips) out += "\ntip: " + t;
  }
  if (e.usage) out += "\n\n" + *e.usage;
  out += "\n\nFor more information, try '--help'.\n";
  return out;
}

ParseExit error_exit(const ArgError& e) { return ParseExit{2, false, render_error(e)}; }

// Jaro similarity over Unicode scalar values.
double jaro(const std::u32string& a, const std::u32string& b) {
  std::size_t al = a.size(), bl = b.size();
  if (al == 0 && bl == 0) return 1.0;
  if (al == 0 || bl == 0) return 0.0;
  std::size_t range = std::max(al, bl) / 2;
  range = range > 0 ? range - 1 : 0;
  std::vector<bool> af(al, false), bf(bl, false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < al; ++i) {
    std::size_t lo = i > range ? i - range : 0;
    std::size_t hi = std::min(bl, i + range + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (!bf[j] && a[i] == b[j]) {
        af[i] = bf[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0, j = 0;
  for (std::size_t i = 0; i < al; ++i) {
    if (!af[i]) continue;
    while (!bf[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  transpositions /= 2;
  double m = static_cast<double>(matches);
  return (m / al + m / bl + (m - transpositions) / m) / 3.0;
}

// Candidates more than 0.7 similar to `word`, least similar first.
std::vector<std::string> did_you_mean(std::string_view word, const std::vector<std::string>& candidates) {
  std::u32string w = to_u32(word);
  std::vector<std::pair<double, std::string>> scored;
  for (const std::string& c : candidates) {
    double score = jaro(w, to_u32(c));
    if (score > 0.7) scored.emplace_back(score, c);
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> out;
  for (auto& s : scored) out.push_back(std::move(s.second));
  return out;
}

std::vector<std::string> long_keys(const CommandSpec& cmd) {
  std::vector<std::string> keys;
  for (const ArgSpec& a : cmd.args) {
    if (a.long_name.empty()) continue;
    keys.push_back(a.long_name);
    for (const std::string& alias : a.hidden_aliases) keys.push_back(alias);
  }
  return keys;
}

std::vector<std::string> subcommand_names(const CommandSpec& cmd) {
  std::vector<std::string> names;
  for (const CommandSpec& sc : cmd.subcommands) names.push_back(sc.name);
  return names;
}

const CommandSpec* find_subcommand(const CommandSpec& cmd, std::string_view word) {
  for (const CommandSpec& sc : cmd.subcommands) {
    if (sc.name == word) return &sc;
  }
  return nullptr;
}

const ArgSpec* find_long(const CommandSpec& cmd, std::string_view name) {
  for (const ArgSpec& a : cmd.args) {
    if (a.long_name.empty()) continue;
    if (a.long_name == name) return &a;
    for (const std::string& alias : a.hidden_aliases) {
      if (alias == name) return &a;
    }
  }
  return nullptr;
}

const ArgSpec* positional_at(const CommandSpec& cmd, int index) {
  for (const ArgSpec& a : cmd.args) {
    if (a.positional && a.index == index) return &a;
  }
  return nullptr;
}

ArgError invalid_utf8_error(const CommandSpec& cmd) {
  return ArgError{"invalid UTF-8 was detected in one or more arguments", {}, usage_for(cmd)};
}

// "a value is required ..." / "invalid value ..." for a value outside a fixed list.
ArgError invalid_value_error(const CommandSpec& cmd, const ArgSpec& a, const std::string& value) {
  ArgError e;
  e.usage = usage_for(cmd);
  std::string shown = display_arg(a);
  if (value.empty()) {
    e.message = "a value is required for '" + shown + "' but none was supplied";
  } else {
    e.message = "invalid value '" + value + "' for '" + shown + "'";
  }
  if (!a.choices.empty()) {
    std::string list;
    for (const std::string& c : a.choices) {
      if (!list.empty()) list += ", ";
      list += c;
    }
    e.message += "\n  [possible values: " + list + "]";
    std::vector<std::string> similar = did_you_mean(value, a.choices);
    if (!similar.empty()) e.tips.push_back("a similar value exists: '" + similar.back() + "'");
  }
  return e;
}

ArgError validation_error(const CommandSpec& cmd, const ArgSpec& a, const std::string& value,
                          const std::string& reason) {
  return ArgError{"invalid value '" + value + "' for '" + display_arg(a) + "': " + reason, {},
                  usage_for(cmd)};
}

// Checks one value word against its argument and stores it in the argument's field.
std::optional<ArgError> accept(const CommandSpec& cmd, const ArgSpec& a, const std::string& word) {
  if (a.type != ValueType::Switch && a.type != ValueType::Path && !utf8::is_valid(word)) {
    return invalid_utf8_error(cmd);
  }
  if (a.type == ValueType::Choice &&
      std::find(a.choices.begin(), a.choices.end(), word) == a.choices.end()) {
    return invalid_value_error(cmd, a, word);
  }
  if (!a.store) return std::nullopt;
  if (std::optional<Refusal> refused = a.store(word)) {
    return validation_error(cmd, a, refused->shown, refused->reason);
  }
  return std::nullopt;
}

bool looks_long(std::string_view w) { return w.size() > 2 && w.substr(0, 2) == "--"; }
bool looks_short(std::string_view w) { return w.size() > 1 && w[0] == '-' && w[1] != '-'; }

// ---------------------------------------------------------------------------------------------
// The parser proper: one instance per command level.

class LevelParser {
 public:
  LevelParser(const CommandSpec& cmd, const std::vector<std::string>& words, std::size_t pos)
      : cmd_(cmd), words_(words), pos_(pos) {}

  // Parses the words of this command and of the command words after it; `chosen` ends as the
  // last command word given.
  std::optional<ParseExit> run(const CommandSpec*& chosen);

 private:
  struct Pending {
    const ArgSpec* arg;
    std::vector<std::string> values;
  };

  std::optional<ParseExit> resolve_pending();
  std::optional<ParseExit> builtin(const ArgSpec& a, bool long_form);
  std::optional<ParseExit> react(const ArgSpec& a, std::vector<std::string> values);
  bool given(const ArgSpec& a) const;
  ParseExit unknown_long(const std::string& name, bool trailing);
  ParseExit unexpected_word(const std::string& word, bool trailing);
  ParseExit help_command();
  std::optional<ParseExit> validate(bool has_sub);

  const CommandSpec& cmd_;
  const std::vector<std::string>& words_;
  std::size_t pos_;
  std::optional<Pending> pending_;
  std::vector<const ArgSpec*> given_;  // the arguments of this command given on the line
};

std::optional<ParseExit> LevelParser::resolve_pending() {
  if (!pending_) return std::nullopt;
  Pending p = std::move(*pending_);
  pending_.reset();
  return react(*p.arg, std::move(p.values));
}

// -h/--help and -V/--version end parsing once the argument before them is complete.
std::optional<ParseExit> LevelParser::builtin(const ArgSpec& a, bool long_form) {
  if (auto stop = resolve_pending()) return stop;
  if (a.builtin == ArgSpec::Builtin::Help) return ParseExit{0, true, render_help(cmd_, long_form)};
  return ParseExit{0, true, cmd_.name + " " + cmd_.version + "\n"};
}

bool LevelParser::given(const ArgSpec& a) const {
  return std::find(given_.begin(), given_.end(), &a) != given_.end();
}

// One occurrence of an argument on the line, with its value words (none for a switch).
std::optional<ParseExit> LevelParser::react(const ArgSpec& a, std::vector<std::string> values) {
  if (auto stop = resolve_pending()) return stop;
  if (takes_value(a) && values.empty()) return error_exit(invalid_value_error(cmd_, a, ""));
  if (!a.multiple && given(a)) {
    ArgError e{"the argument '" + display_arg(a) + "' cannot be used multiple times", {}, usage_for(cmd_)};
    return error_exit(e);
  }
  if (values.empty()) values.emplace_back();  // a switch: its field only learns it was given
  for (const std::string& v : values) {
    if (auto e = accept(cmd_, a, v)) return error_exit(*e);
  }
  if (!given(a)) given_.push_back(&a);
  return std::nullopt;
}

ParseExit LevelParser::unknown_long(const std::string& name, bool trailing) {
  ArgError e;
  std::string shown = "--" + name;
  e.message = "unexpected argument '" + shown + "' found";
  std::vector<std::string> own = did_you_mean(name, long_keys(cmd_));
  std::optional<std::string> sub_tip;
  if (own.empty()) {
    // A flag of a command word that appears later on the line.
    std::size_t best_pos = std::string::npos;
    for (const CommandSpec& sc : cmd_.subcommands) {
      std::vector<std::string> cand = did_you_mean(name, long_keys(sc));
      if (cand.empty()) continue;
      for (std::size_t i = pos_; i < words_.size(); ++i) {
        if (words_[i] == sc.name) {
          if (i - pos_ < best_pos) {
            best_pos = i - pos_;
            sub_tip = "'" + sc.name + " --" + cand.back() + "' exists";
          }
          break;
        }
      }
    }
  }
  if (!own.empty()) e.tips.push_back("a similar argument exists: '--" + own.back() + "'");
  bool suggested = !own.empty() || sub_tip.has_value();
  if (!suggested && !trailing && has_positionals(cmd_)) {
    e.tips.push_back("to pass '" + shown + "' as a value, use '-- " + shown + "'");
  }
  if (sub_tip) e.tips.push_back(*sub_tip);
  e.usage = usage_for(cmd_);
  return error_exit(e);
}

ParseExit LevelParser::unexpected_word(const std::string& word, bool trailing) {
  std::string shown = utf8::lossy(word);
  bool is_utf8 = utf8::is_valid(word);
  if (trailing && is_utf8 && find_subcommand(cmd_, word)) {
    ArgError e{"unexpected argument '" + shown + "' found",
               {"subcommand '" + shown + "' exists; to use it, remove the '--' before it"},
               usage_for(cmd_)};
    return error_exit(e);
  }
  bool suggest_trailing = !trailing && has_positionals(cmd_) && (looks_long(word) || looks_short(word));
  if (!cmd_.subcommands.empty()) {
    std::vector<std::string> similar = did_you_mean(shown, subcommand_names(cmd_));
    if (!similar.empty()) {
      ArgError e;
      e.message = "unrecognized subcommand '" + shown + "'";
      if (similar.size() == 1) {
        e.tips.push_back("a similar subcommand exists: '" + similar[0] + "'");
      } else {
        std::string list;
        for (const std::string& s : similar) {
          if (!list.empty()) list += ", ";
          list += "'" + s + "'";
        }
        e.tips.push_back("some similar subcommands exist: " + list);
      }
      if (suggest_trailing) {
        e.tips.push_back("to pass '" + shown + "' as a value, use '" + cmd_.bin_name + " -- " + shown + "'");
      }
      e.usage = usage_for(cmd_);
      return error_exit(e);
    }
    if (!has_positionals(cmd_)) {
      return error_exit(ArgError{"unrecognized subcommand '" + shown + "'", {}, usage_for(cmd_)});
    }
  }
  ArgError e{"unexpected argument '" + shown + "' found", {}, usage_for(cmd_)};
  if (suggest_trailing) e.tips.push_back("to pass '" + shown + "' as a value, use '-- " + shown + "'");
  return error_exit(e);
}

// `help` followed by command words: the long help of the command they name.
ParseExit LevelParser::help_command() {
  const CommandSpec* target = &cmd_;
  for (std::size_t i = pos_; i < words_.size(); ++i) {
    const CommandSpec* next = utf8::is_valid(words_[i]) ? find_subcommand(*target, words_[i]) : nullptr;
    if (!next) {
      return error_exit(ArgError{"unrecognized subcommand '" + utf8::lossy(words_[i]) + "'", {},
                                 usage_for(*target)});
    }
    target = next;
  }
  return ParseExit{0, true, render_help(*target, /*use_long=*/true)};
}

std::optional<ParseExit> LevelParser::validate(bool has_sub) {
  if (!has_sub && cmd_.help_when_empty && given_.empty()) {
    return ParseExit{2, false, render_help(cmd_, false)};
  }
  if (!has_sub && cmd_.subcommand_required) {
    std::string list;
    for (const CommandSpec& sc : cmd_.subcommands) {
      if (!list.empty()) list += ", ";
      list += sc.name;
    }
    ArgError e{"'" + cmd_.bin_name + "' requires a subcommand but one was not provided\n  [subcommands: " +
                   list + "]",
               {},
               usage_for(cmd_)};
    return error_exit(e);
  }
  std::vector<const ArgSpec*> missing;
  for (const ArgSpec& a : cmd_.args) {
    if (a.required && !given(a)) missing.push_back(&a);
  }
  if (!missing.empty()) {
    ArgError e;
    e.message = "the following required arguments were not provided:";
    // Options are listed before positionals.
    for (bool positional : {false, true}) {
      for (const ArgSpec* a : missing) {
        if (a->positional == positional) e.message += "\n  " + display_arg(*a, true);
      }
    }
    e.usage = usage_for(cmd_);
    return error_exit(e);
  }
  return std::nullopt;
}

std::optional<ParseExit> LevelParser::run(const CommandSpec*& chosen) {
  chosen = &cmd_;
  // Defaults are stored first, so that given values replace them; a global argument's default is
  // stored once, by the command that defines it, so that a value given higher up stays.
  for (const ArgSpec& a : cmd_.args) {
    if (!a.store || !a.default_value || a.inherited) continue;
    if (auto e = accept(cmd_, a, *a.default_value)) return error_exit(*e);
  }
  enum class State { Done, Opt, Pos } state = State::Done;
  bool trailing = false;
  int pos_counter = 1;
  const CommandSpec* sub = nullptr;

  while (pos_ < words_.size()) {
    const std::string& word = words_[pos_++];
    if (!trailing) {
      // An option takes the next word as its value, whatever it looks like: `--text -x` is the
      // text "-x", `--limit -1` a negative count.
      if (state == State::Opt) {
        pending_->values.push_back(word);
        state = State::Done;
        continue;
      }
      if (state == State::Done && utf8::is_valid(word)) {
        if (const CommandSpec* sc = find_subcommand(cmd_, word)) {
          if (sc->is_help_command) return help_command();
          sub = sc;
          break;
        }
      }
      if (word == "--") {
        trailing = true;
        continue;
      }
      if (looks_long(word)) {
        std::size_t eq = word.find('=', 2);
        std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        std::optional<std::string> attached;
        if (eq != std::string::npos) attached = word.substr(eq + 1);
        const ArgSpec* a = utf8::is_valid(name) ? find_long(cmd_, name) : nullptr;
        if (!a) {
          (void)resolve_pending();
          return unknown_long(utf8::lossy(name), trailing);
        }
        if (takes_value(*a)) {
          if (attached) {
            if (auto stop = react(*a, {*attached})) return stop;
            state = State::Done;
          } else {
            if (auto stop = resolve_pending()) return stop;
            pending_ = Pending{a, {}};
            state = State::Opt;
          }
        } else if (attached) {
          (void)resolve_pending();
          ArgError e{"unexpected value '" + utf8::lossy(*attached) + "' for '" + display_arg(*a) +
                         "' found; no more were expected",
                     {},
                     usage_for(cmd_)};
          return error_exit(e);
        } else if (a->builtin != ArgSpec::Builtin::None) {
          return builtin(*a, /*long_form=*/true);
        } else {
          if (auto stop = react(*a, {})) return stop;
          state = State::Done;
        }
        continue;
      }
      if (looks_short(word)) {
        utf8::Decoded d = utf8::decode(word, 1);
        std::size_t n = d.valid ? d.len : 0;
        char32_t c = d.cp;
        std::string flag = n == 0 ? "-" + utf8::lossy(word.substr(1)) : word.substr(0, 1 + n);
        const ArgSpec* a = nullptr;
        if (n == 1) {
          for (const ArgSpec& candidate : cmd_.args) {
            if (candidate.short_name && candidate.short_name == static_cast<char>(c)) a = &candidate;
          }
        }
        if (!a) {
          (void)resolve_pending();
          ArgError e{"unexpected argument '" + flag + "' found", {}, usage_for(cmd_)};
          if (!trailing && has_positionals(cmd_)) {
            e.tips.push_back("to pass '" + flag + "' as a value, use '-- " + flag + "'");
          }
          return error_exit(e);
        }
        return builtin(*a, /*long_form=*/false);
      }
    }
    const ArgSpec* p = positional_at(cmd_, pos_counter);
    if (!p) {
      (void)resolve_pending();
      return unexpected_word(word, trailing);
    }
    // Each positional word is one occurrence; the one before it is completed first.
    if (auto stop = resolve_pending()) return stop;
    pending_ = Pending{p, {word}};
    if (p->multiple) {
      state = State::Pos;
    } else {
      ++pos_counter;
      state = State::Done;
    }
  }

  // The value before the command word is stored before the command word's own values (so that
  // a global argument given deeper wins), but an error in it is reported after theirs.
  std::optional<ParseExit> pending_error = resolve_pending();
  if (sub) {
    LevelParser child(*sub, words_, pos_);
    if (auto stop = child.run(chosen)) return stop;
  }
  if (pending_error) return pending_error;
  return validate(sub != nullptr);
}

}  // namespace

std::optional<ParseExit> parse_args(const CommandSpec& root, const std::vector<std::string>& words) {
  LevelParser parser(root, words, 0);
  const CommandSpec* chosen = &root;
  if (auto stop = parser.run(chosen)) return stop;
  if (chosen->on_chosen) chosen->on_chosen();
  return std::nullopt;
}

}  // namespace vesk::args
