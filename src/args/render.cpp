// Usage lines and help screens.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "args/arg_parser.h"
#include "args/shown.h"
#include "base/utf8.h"

namespace vesk::args {

// Turns a command's specification into its usage line and its help screen, both returned as
// strings. render_help starts with the command's description and the line from render_usage, then
// splits the arguments that are not hidden into positionals and options and lays out one section
// for each kind present. Arguments and subcommands share help_column, which places the text beside
// or below the word it explains. display_arg supplies both the words shown and the widths that
// columns are computed from, so a change to it moves the alignment too. Nothing is kept between
// calls.
bool takes_value(const ArgSpec& a) { return a.positional || a.type != ValueType::Switch; }

std::string display_arg(const ArgSpec& a, std::optional<bool> required) {
  std::string out;
  if (!a.positional) {
    out = "--" + a.long_name;
    if (takes_value(a)) out += " <" + a.value_name + ">";
    return out;
  }
  bool req = required.value_or(a.required);
  bool min_zero = a.values_optional;
  // values_optional wins over `required`: a repeatable PATHS with it set shows as "[PATHS]..."
  // even when the caller passes true.
  if (min_zero || !req) {
    out = "[" + a.value_name + "]";
  } else {
    out = "<" + a.value_name + ">";
  }
  if (a.multiple) out += "...";
  return out;
}

bool has_positionals(const CommandSpec& cmd) {
  return std::any_of(cmd.args.begin(), cmd.args.end(), [](const ArgSpec& a) { return a.positional; });
}

// ---------------------------------------------------------------------------------------------
// Usage lines

namespace {

// A fixed width, not asked of the terminal. It decides where help text starts; long text is not
// wrapped to it.
constexpr std::size_t kTermWidth = 100;
constexpr const char* kNextLineIndent = "          ";  // two spaces and eight more

// Width on a terminal, counted in characters.
std::size_t display_width(std::string_view s) { return utf8::count_chars(s); }

bool has_visible_subcommands(const CommandSpec& cmd) { return !cmd.subcommands.empty(); }

// Required options are spelled out by usage_args, so they don't count here, and a command whose
// options are all built in or hidden gets no tag.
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
  // Slots are addressed by each positional's index, so the order of declaration does not matter. A
  // slot no argument fills stays empty and is skipped when the words are joined.
  std::vector<std::optional<std::string>> positionals;
  for (const ArgSpec& a : cmd.args) {
    // This pass does not look at `hidden`: a required argument appears in the usage line even when
    // the help sections leave it out.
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
    // Fills empty slots only, so a required positional keeps its angle brackets. With SRC required
    // at index 0 and DST optional at index 1, the result is "<SRC> [DST] ".
    if (!positionals[a.index]) positionals[a.index] = display_arg(a, false);
  }
  std::string out;
  for (const std::string& o : opts) out += o + " ";
  for (const auto& p : positionals) {
    if (p) out += *p + " ";
  }
  return out;
}

}  // namespace

std::string render_usage(const CommandSpec& cmd) {
  std::string out = cmd.bin_name + " ";
  if (needs_options_tag(cmd)) out += "[OPTIONS] ";
  out += usage_args(cmd);
  if (has_visible_subcommands(cmd)) out += cmd.subcommand_required ? "<COMMAND>" : "[COMMAND]";
  // Each piece before the command word ends in a space, so one is left over when there are no
  // subcommands.
  trim_end(out);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Help screens

namespace {

// The first line gets no padding because the caller has already written up to its column. Empty
// lines inside the text are padded too.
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
    // Quotes show where a default containing whitespace begins and ends: a b becomes [default: "a
    // b"].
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
  // Continuation lines must start where the first one does. Beside the word that is 2 for the
  // margin, the longest word and a gap of 2; options add 4 for "-x, ". With a longest word of 12,
  // option help starts after 20 columns. Below the word it is 10, the length of kNextLineIndent,
  // and the two must change together.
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
  // Text moves below when the left part takes over 40 columns and the help does not fit in the
  // rest: with 44 taken, 57 characters move and 56 stay. The first test keeps the unsigned
  // subtraction from wrapping.
  return kTermWidth >= taken && static_cast<double>(taken) / kTermWidth > 0.40 &&
         width > kTermWidth - taken;
}

std::string write_args(const std::vector<const ArgSpec*>& args, bool use_long) {
  std::size_t longest = 2;
  for (const ArgSpec* a : args) longest = std::max(longest, display_width(display_arg(*a)));
  std::vector<const ArgSpec*> sorted = args;
  // Positionals sort by index, options by display_order and then by letter or long name. The digit
  // puts lower case first: -v gives "v0" and -V gives "v1", both before a long-only "verbose".
  // Both returns must have the same tuple type, so index and display_order must share a type.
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
  // One argument that needs the next line moves the whole section, so the help texts stay aligned.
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
      // Stands in for "-x, ", so long names line up whether or not there is a short one.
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
      // Cannot wrap below zero, since `longest` is the maximum of these same widths. With a
      // longest of 12, a word of 9 gets 5 spaces.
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
  // Same rule as arg_next_line, without the room for a short option: one long description moves
  // them all.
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
  // A request for the long screen falls back to the short layout when the command has no long
  // help.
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
  // Without a description the text would open with the newline meant to separate it from the usage
  // line.
  std::size_t start = out.find_first_not_of('\n');
  out.erase(0, start == std::string::npos ? out.size() : start);
  // Drops the blank line left after the usage when there are no sections, and padding after a last
  // entry without help, so the screen ends in exactly one newline.
  trim_end(out);
  out += "\n";
  return out;
}

}  // namespace vesk::args
