// Argument errors and the parser.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "args/arg_parser.h"
#include "args/shown.h"
#include "base/utf8.h"

namespace vesk::args {

// ---------------------------------------------------------------------------------------------
// Errors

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

// The usage line shown under every argument error: always the command's own usage line, as in
// its help, never the words the user typed.
std::string usage_for(const CommandSpec& cmd) { return "Usage: " + render_usage(cmd); }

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
  // A word this command cannot take (an unknown argument or word, a value for a switch) ends
  // parsing with its own error before the value pending ahead of it (the option or positional
  // the previous words gave) is read: that value's error, if any, is not reported (clap's order).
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
        if (!a) return unknown_long(utf8::lossy(name), trailing);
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
    if (!p) return unexpected_word(word, trailing);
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
