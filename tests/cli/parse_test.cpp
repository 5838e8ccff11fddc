// Reading the command line into Cli: fields, defaults, aliases, global --speed.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "cli/cli_test_support.h"

namespace vesk::cli {
namespace parse_test {

// Turns lists of command-line words into a Cli and checks the fields that come out; the words
// start at the command, with no program name. Each test goes through parse_ok, which unpacks the
// parser's result, and most go on through command_of, which picks the expected command struct out
// of the Cli. A rejected line is recorded as a non-fatal failure and a default Cli is returned, so
// the test keeps running and its later expectations may fail as a consequence. The first failure
// reported is the one to read.
Cli parse_ok(std::vector<std::string> words) {
  auto result = test_support::parse(words);
  if (auto* e = std::get_if<ParseExit>(&result)) {
    ADD_FAILURE() << "rejected: " << e->text;
    return Cli{};
  }
  return std::get<Cli>(result);
}

// T must be default-constructible, since a wrong variant also yields an empty T after the failure
// is recorded. After a rejected line the default Cli is checked here too, so one bad line can
// report twice.
template <class T>
T command_of(std::vector<std::string> words) {
  Cli cli = parse_ok(std::move(words));
  if (!std::holds_alternative<T>(cli.command)) {
    ADD_FAILURE() << "wrong command variant " << cli.command.index();
    return T{};
  }
  return std::get<T>(cli.command);
}

TEST(ParseCli, ClassifyDefaultsAndEveryOption) {
  auto bare = command_of<ClassifyArgs>({"classify"});
  EXPECT_TRUE(bare.paths.empty());
  EXPECT_FALSE(bare.text);
  EXPECT_EQ(bare.kind, "auto");
  // The flags are joined into one expectation, so a failure says that some flag is set but not
  // which.
  EXPECT_FALSE(bare.read_stdin || bare.serve || bare.offline || bare.no_ml || bare.no_ocr ||
               bare.no_image_tags || bare.label || bare.enrich_objects || bare.vectors || bare.compact);

  // Paths stand before, between and after the options to show that position does not matter, and
  // --kind takes its value after an equals sign where --text takes the next word.
  auto c = command_of<ClassifyArgs>(
      {"classify", "a.png", "--text", "", "--stdin", "--serve", "--kind=image", "b.txt", "--offline",
       "--no-ml", "--no-ocr", "--no-image-tags", "--enrich", "--enrich-detail", "long",
       "--enrich-objects", "--vectors", "--compact", "c"});
  ASSERT_EQ(c.paths.size(), 3u);
  EXPECT_EQ(c.paths[0], "a.png");
  EXPECT_EQ(c.paths[1], "b.txt");
  EXPECT_EQ(c.paths[2], "c");
  // An empty value still counts as given: the optional holds "", unlike the unset one of the bare
  // command.
  EXPECT_EQ(c.text, std::optional<std::string>(""));
  EXPECT_EQ(c.kind, "image");
  // No --label is among the words; label is true here because --enrich sets it.
  EXPECT_TRUE(c.read_stdin && c.serve && c.offline && c.no_ml && c.no_ocr && c.no_image_tags && c.label &&
              c.enrich_objects && c.vectors && c.compact);
  EXPECT_EQ(c.enrich_detail, std::optional<std::string>("long"));
}

TEST(ParseCli, DoubleHyphenMakesOptionLikeWordsPaths) {
  // The option before the double hyphen still works, while --text after it is a plain path, so
  // text stays unset and "-" is a third path rather than its value.
  auto c = command_of<ClassifyArgs>({"classify", "--compact", "--", "-weird.png", "--text", "-"});
  EXPECT_TRUE(c.compact);
  EXPECT_FALSE(c.text);
  ASSERT_EQ(c.paths.size(), 3u);
  EXPECT_EQ(c.paths[0], "-weird.png");
  EXPECT_EQ(c.paths[1], "--text");
  EXPECT_EQ(c.paths[2], "-");
}

// An option takes the next word as its value even when that word begins with a hyphen.
TEST(ParseCli, OptionValuesMayBeginWithAHyphen) {
  struct Case { std::vector<std::string> words; std::string text; std::vector<std::string> paths; };
  // In the last row the first "--" is the value of --text, and only the second ends the options,
  // which makes "-b" a path.
  const Case cases[] = {
      {{"classify", "--text", "-x"}, "-x", {}},
      {{"classify", "--text", "--compact"}, "--compact", {}},
      {{"classify", "--text", "-"}, "-", {}},
      {{"classify", "--text", "--"}, "--", {}},
      {{"classify", "--text", "-h", "a.txt"}, "-h", {"a.txt"}},
      {{"classify", "--text", "--", "--", "-b"}, "--", {"-b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    auto got = command_of<ClassifyArgs>(c.words);
    EXPECT_EQ(got.text, std::optional<std::string>(c.text));
    std::vector<std::string> paths;
    // The native strings are collected so that the comparison is on the exact bytes of each path.
    for (const auto& p : got.paths) paths.push_back(p.native());
    EXPECT_EQ(paths, c.paths);
  }
  // The same holds one level down, in a nested command.
  EXPECT_EQ(std::get<RulesTest>(*command_of<RulesArgs>({"rules", "test", "--text", "-v"}).command).text,
            "-v");
}

TEST(ParseCli, PathsNeedNotBeUnicode) {
  // The bytes ff and fe occur in no valid UTF-8 text, so any conversion through Unicode would
  // change or reject this name.
  auto c = command_of<LabelArgs>({"label", "\xff\xfe.bin", "--raw"});
  ASSERT_EQ(c.paths.size(), 1u);
  EXPECT_EQ(c.paths[0].native(), "\xff\xfe.bin");
  EXPECT_TRUE(c.raw);
}

TEST(ParseCli, SpeedIsGlobalAndTheDeeperValueWins) {
  // The rows also cover the aliases: full means fast, low means gentle, normal means balanced, and
  // "FULL" shows that upper case is accepted. Where two speeds are given, the one after the
  // command word replaces the one before it, whether it is the slower or the faster.
  struct Case {
    std::vector<std::string> words;
    Speed speed;
  } cases[] = {
      {{"doctor"}, Speed::Balanced},
      {{"--speed", "FULL", "doctor"}, Speed::Fast},
      {{"classify", "--speed", "fast", "--text", "hello"}, Speed::Fast},
      {{"models", "prune", "--speed=low"}, Speed::Gentle},
      {{"--speed", "fast", "models", "--speed", "gentle", "path"}, Speed::Gentle},
      {{"--speed", "gentle", "models", "path", "--speed", "normal"}, Speed::Balanced},
      {{"--speed", "low", "models", "path"}, Speed::Gentle},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += " " + w;
    SCOPED_TRACE(line);
    // Speed is a field of Cli itself, so the rows can mix different commands without naming a
    // variant.
    EXPECT_EQ(parse_ok(c.words).speed, c.speed);
  }
}

TEST(ParseCli, NestedCommandWords) {
  auto download = std::get<ModelsDownload>(command_of<ModelsArgs>({"models", "download", "--enrich"}).command);
  EXPECT_TRUE(download.label);
  auto prune = std::get<ModelsPrune>(
      command_of<ModelsArgs>({"models", "prune", "--dry-run", "--json"}).command);
  EXPECT_FALSE(prune.deep);
  EXPECT_TRUE(prune.dry_run && prune.json);
  EXPECT_TRUE(std::holds_alternative<ModelsStatus>(command_of<ModelsArgs>({"models", "status"}).command));
  EXPECT_TRUE(std::holds_alternative<ModelsPath>(command_of<ModelsArgs>({"models", "path"}).command));

  // The rules command may stand alone, which leaves its optional empty; the checks below therefore
  // dereference it first, unlike those for models, tags and prompts.
  EXPECT_FALSE(command_of<RulesArgs>({"rules"}).command);
  EXPECT_TRUE(std::holds_alternative<RulesInit>(*command_of<RulesArgs>({"rules", "init"}).command));
  auto test = command_of<RulesArgs>({"rules", "test", "--text", "api key here"});
  EXPECT_EQ(std::get<RulesTest>(*test.command).text, "api key here");

  auto bound = std::get<TagsBound>(command_of<TagsArgs>({"tags", "bound"}).command);
  EXPECT_EQ(bound.threshold, 0.85f);
  EXPECT_EQ(bound.min_count, 2u);
  // Both numbers differ from the defaults above, 0.85 and 2, so a value that was dropped would
  // show. A leading plus sign is accepted.
  bound = std::get<TagsBound>(command_of<TagsArgs>(
      {"tags", "bound", "--threshold", "1", "--min-count", "+0", "--reconcile", "--compact"}).command);
  EXPECT_EQ(bound.threshold, 1.0f);
  EXPECT_EQ(bound.min_count, 0u);
  EXPECT_TRUE(bound.reconcile && bound.compact);
  // The number is read once, by the rule that checks it: "-0" is a 32-bit zero.
  EXPECT_EQ(std::get<TagsBound>(command_of<TagsArgs>({"tags", "bound", "--min-count", "-0"}).command)
                .min_count,
            0u);
  EXPECT_TRUE(std::get<TagsVectors>(command_of<TagsArgs>({"tags", "vectors", "--compact"}).command).compact);

  EXPECT_FALSE(std::get<PromptsBake>(command_of<PromptsArgs>({"prompts", "bake"}).command).out);
  EXPECT_EQ(std::get<PromptsBake>(command_of<PromptsArgs>({"prompts", "bake", "--out", "p.json"}).command).out,
            std::optional<std::filesystem::path>("p.json"));
}

TEST(ParseCli, EvalEmbedAndLabelFields) {
  // Leading zeros are allowed in the limit, and the manifest path may follow an option.
  auto eval = command_of<EvalArgs>({"eval", "--no-ml", "m.json", "--limit", "007", "--report", "r.md"});
  EXPECT_EQ(eval.manifest, "m.json");
  EXPECT_EQ(eval.limit, std::optional<std::uint64_t>(7));
  EXPECT_EQ(eval.report, std::optional<std::filesystem::path>("r.md"));
  EXPECT_FALSE(eval.json);
  EXPECT_TRUE(eval.no_ml);
  EXPECT_FALSE(eval.offline);

  // Only the first equals sign separates name from value, so the query keeps its own.
  auto embed = command_of<EmbedArgs>({"embed", "--query=a=b", "--serve"});
  EXPECT_EQ(embed.query, std::optional<std::string>("a=b"));
  EXPECT_TRUE(embed.serve);
  EXPECT_FALSE(embed.compact);

  // Giving both --text and --stdin is not a parse error; both fields are set.
  auto label = command_of<LabelArgs>({"label", "--text", "hi", "--stdin", "--offline", "--compact"});
  EXPECT_TRUE(label.paths.empty());
  EXPECT_EQ(label.text, std::optional<std::string>("hi"));
  EXPECT_TRUE(label.read_stdin && label.offline && label.compact);
  EXPECT_FALSE(label.raw);

  EXPECT_TRUE(std::holds_alternative<DoctorArgs>(parse_ok({"doctor"}).command));
  EXPECT_TRUE(std::holds_alternative<TaxonomyArgs>(parse_ok({"taxonomy"}).command));
}

}  // namespace parse_test
}  // namespace vesk::cli
