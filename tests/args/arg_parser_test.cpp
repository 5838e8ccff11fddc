// The general command-line parser: values stored in the fields their rows are bound to, and
// number reading.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "args/arg_parser.h"

namespace vesk::args {
namespace arg_parser_test {

// Receives what a parse stores: bound_tree binds its rows to these members by address and
// parse_into runs the parse, so a Fields must outlive the tree built over it. Each parse in the
// tests gets a fresh one, since a value left from an earlier parse would hide a missing store.
struct Fields {
  int level = 0;
  std::vector<std::filesystem::path> paths;
  bool fast = false;
  std::optional<std::string> name;
  std::string mode;
  std::optional<std::uint64_t> limit;
  std::uint32_t count = 0;
  float ratio = 0;
  // Written only by the on_chosen callbacks, so an empty string after a parse means no command was
  // chosen.
  std::string chosen;
};

// Turns a level word into its number; for any other word the Err text becomes the tail of the
// parser's message, after "invalid value 'mid' for '--level <LEVEL>': ".
Result<int> parse_level(std::string_view word) {
  if (word == "low") return 1;
  if (word == "high") return 3;
  return Err("unknown level '" + std::string(word) + "'");
}

// tool [--level LEVEL] run [PATHS]... [--fast] [--name NAME] [--mode MODE] [--limit LIMIT]
//      [--count COUNT] [--ratio RATIO]
// tool [--level LEVEL] group leaf
CommandSpec bound_tree(Fields& f) {
  CommandSpec run;
  run.name = "run";
  run.args = {
      make_positional("PATHS", &f.paths),
      make_switch("fast", &f.fast),
      make_option("name", "NAME", &f.name),
      make_option("mode", "MODE", &f.mode).with_default("a").with_choices({"a", "b"}),
      make_option("limit", "LIMIT", &f.limit),
      make_option("count", "COUNT", &f.count).with_default("2"),
      make_option("ratio", "RATIO", &f.ratio),
  };
  // Captures the caller's Fields by reference, so the callback still reaches it after the tree is
  // returned by value.
  run.on_chosen = [&f] { f.chosen = "run"; };
  CommandSpec leaf;
  leaf.name = "leaf";
  leaf.on_chosen = [&f] { f.chosen = "group leaf"; };
  CommandSpec group;
  group.name = "group";
  // The braced list copies `leaf`, so it has to be complete here; the same holds for `run` and
  // `group` when the root takes them.
  group.subcommands = {leaf};
  group.subcommand_required = true;
  CommandSpec root;
  root.name = "tool";
  // The default is a word that goes through parse_level: "low" stores 1, which differs from the
  // field's initial 0 and so proves the default was applied.
  root.args.push_back(
      make_option("level", "LEVEL", parsed_by(parse_level, &f.level)).with_default("low").as_global());
  root.subcommands = {run, group};
  root.subcommand_required = true;
  // Comes after every command is attached, so that it sees the whole tree.
  finish_command_tree(root, "tool");
  return root;
}

// Parses `words` into fresh fields; the exit when they are refused.
std::optional<ParseExit> parse_into(Fields& f, const std::vector<std::string>& words) {
  // The tree lasts only for this call; the results stay in `f`.
  CommandSpec root = bound_tree(f);
  return parse_args(root, words);
}

TEST(ArgParser, DefaultsAreStoredAndGivenValuesReplaceThem) {
  Fields bare;
  ASSERT_FALSE(parse_into(bare, {"run"}));
  EXPECT_EQ(bare.chosen, "run");
  EXPECT_EQ(bare.level, 1);
  EXPECT_EQ(bare.mode, "a");
  EXPECT_EQ(bare.count, 2u);
  EXPECT_TRUE(bare.paths.empty());
  // These have no default, so they keep their initial values when not given.
  EXPECT_FALSE(bare.fast || bare.name || bare.limit);

  Fields f;
  // Covers both `--name=n` and the separate-word form, a leading plus sign, and `--`, after which
  // "-y" is a path rather than an option.
  ASSERT_FALSE(parse_into(f, {"--level", "high", "run", "x", "--fast", "--name=n", "--mode", "b", "--limit",
                              "7", "--count", "+5", "--ratio", "0.5", "--", "-y"}));
  EXPECT_EQ(f.level, 3);
  EXPECT_EQ(f.paths, (std::vector<std::filesystem::path>{"x", "-y"}));
  EXPECT_TRUE(f.fast);
  EXPECT_EQ(f.name, std::optional<std::string>("n"));
  EXPECT_EQ(f.mode, "b");
  EXPECT_EQ(f.limit, std::optional<std::uint64_t>(7));
  EXPECT_EQ(f.count, 5u);
  EXPECT_EQ(f.ratio, 0.5f);
}

// A global argument: the deepest value given wins, and no default replaces a given value.
TEST(ArgParser, GlobalValueGivenDeepestWins) {
  // `--level` is declared on the root only, yet the last two cases give it further down; in the
  // third, the deeper "low" beats the root's "high", giving 1.
  struct Case {
    std::vector<std::string> words;
    int level;
  } cases[] = {
      {{"group", "leaf"}, 1},
      {{"--level", "high", "group", "leaf"}, 3},
      {{"--level", "high", "group", "--level", "low", "leaf"}, 1},
      {{"group", "leaf", "--level", "high"}, 3},
  };
  for (const Case& c : cases) {
    Fields f;
    ASSERT_FALSE(parse_into(f, c.words));
    EXPECT_EQ(f.chosen, "group leaf");
    EXPECT_EQ(f.level, c.level);
  }
}

TEST(ArgParser, RefusedValuesEndWithTheReasonAndChooseNothing) {
  // The "-007" row shows that a range error quotes the number as read, -7, while the other
  // messages quote the word as given.
  struct Case {
    std::vector<std::string> words;
    std::string first_line;
  } cases[] = {
      {{"run", "--count", "-1"}, "error: invalid value '-1' for '--count <COUNT>': -1 is not in 0..=4294967295"},
      {{"run", "--count", "-007"}, "error: invalid value '-7' for '--count <COUNT>': -7 is not in 0..=4294967295"},
      {{"run", "--limit", "x"}, "error: invalid value 'x' for '--limit <LIMIT>': invalid digit found in string"},
      {{"run", "--ratio", ""}, "error: invalid value '' for '--ratio <RATIO>': cannot parse float from empty string"},
      {{"run", "--mode", "c"}, "error: invalid value 'c' for '--mode <MODE>'"},
      {{"run", "--name", "\xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
      {{"--level", "mid", "run"}, "error: invalid value 'mid' for '--level <LEVEL>': unknown level 'mid'"},
      {{"run", "--fast", "--fast"}, "error: the argument '--fast' cannot be used multiple times"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    Fields f;
    std::optional<ParseExit> exit = parse_into(f, c.words);
    // Stops the test here when nothing was refused, as the lines below dereference `exit`.
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, 2);
    // Compares only the first line; if the text has no newline, find returns npos and substr keeps
    // all of it.
    EXPECT_EQ(exit->text.substr(0, exit->text.find('\n')), c.first_line);
    EXPECT_EQ(f.chosen, "");
  }
}

TEST(ArgParser, NumberReadingFollowsTheUsualRules) {
  EXPECT_EQ(parse_f32("1e3"), 1000.0f);
  EXPECT_EQ(parse_f32("-.5"), -0.5f);
  ASSERT_TRUE(parse_f32("inf"));
  EXPECT_TRUE(std::isinf(*parse_f32("inf")));
  // Digits are needed around the point and on both sides of the exponent, and blanks, hex and
  // separators are refused.
  for (const char* bad : {".", "1e", "0x10", " 1", "1 ", "e5", "1_0"}) {
    EXPECT_EQ(parse_f32(bad), Result<float>(Err("invalid float literal"))) << bad;
  }
  EXPECT_EQ(parse_f32(""), Result<float>(Err("cannot parse float from empty string")));

  // The largest 64-bit value is accepted, and one more, below, overflows.
  EXPECT_EQ(parse_count("18446744073709551615"), UINT64_MAX);
  using Count = Result<std::uint64_t>;
  EXPECT_EQ(parse_count("18446744073709551616"),
            Count(Err("number too large to fit in target type")));
  // A minus sign counts as a bad digit here, whereas `--count -1` gets a range message.
  EXPECT_EQ(parse_count("-1"), Count(Err("invalid digit found in string")));
  EXPECT_EQ(parse_count("+"), Count(Err("invalid digit found in string")));
}

}  // namespace arg_parser_test
}  // namespace vesk::args
