// Help screens: every command's short and long help, byte for byte, and the ways of asking for it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_test_support.h"

namespace vesk::cli {
namespace help_test {

using test_support::exit_of;

// Checks help screens against stored text and against each other. load_golden cuts one data file
// into sections, and the first test replays the words of each through exit_of and expects the same
// bytes. The other tests compare two ways of asking, or search a screen for a fragment. Help that
// was asked for goes to standard output with status 0; help shown because the command is missing
// goes to standard error with status 2.
struct GoldenHelp {
  std::vector<std::string> words;  // arguments after the program name
  std::string text;
};

// help.golden holds sections "==> vesk ARGS" followed by the exact help text.
std::vector<GoldenHelp> load_golden() {
  std::string all = test_support::read_whole_file(std::string(VESK_TEST_DATA) + "/cli/help.golden");
  std::vector<GoldenHelp> sections;
  std::size_t pos = 0;
  // Each round starts with pos on a header, so the file must begin with one.
  while (pos < all.size()) {
    std::size_t line_end = all.find('\n', pos);
    std::string header = all.substr(pos, line_end - pos);
    // Searching from the newline that ends the header lets a section with no text be closed by the
    // header right after it.
    std::size_t next = all.find("\n==> ", line_end);
    // The extra one keeps the newline before the next header in the current section's text.
    next = next == std::string::npos ? all.size() : next + 1;
    GoldenHelp g;
    // Drops the 8 characters of '==> vesk' and splits the rest at whitespace, so '==> vesk models
    // -h' gives the words models and -h.
    std::istringstream words(header.substr(std::string("==> vesk").size()));
    for (std::string w; words >> w;) g.words.push_back(w);
    g.text = all.substr(line_end + 1, next - line_end - 1);
    sections.push_back(std::move(g));
    pos = next;
  }
  return sections;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

TEST(Help, EveryCommandMatchesGoldenText) {
  std::vector<GoldenHelp> golden = load_golden();
  // Guards against a cut or badly split file, with which the loop would pass while checking less.
  // Adding a section means raising this number.
  ASSERT_EQ(golden.size(), 41u);
  for (const GoldenHelp& g : golden) {
    SCOPED_TRACE("vesk " + joined(g.words));
    ParseExit e = exit_of(g.words);
    EXPECT_EQ(e.status, 0);
    EXPECT_TRUE(e.to_stdout);
    EXPECT_EQ(e.text, g.text);
  }
}

TEST(Help, HelpWordShowsTheLongHelpOfTheNamedCommand) {
  struct Case {
    std::vector<std::string> via_word, via_flag;
  } cases[] = {
      {{"help"}, {"--help"}},
      {{"help", "models", "prune"}, {"models", "prune", "--help"}},
      {{"help", "tags", "bound"}, {"tags", "bound", "--help"}},
      {{"models", "help", "prune"}, {"models", "prune", "--help"}},
      {{"tags", "help"}, {"tags", "--help"}},
      {{"rules", "help", "test"}, {"rules", "test", "--help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.via_word));
    ParseExit word = exit_of(c.via_word);
    EXPECT_EQ(word.status, 0);
    EXPECT_TRUE(word.to_stdout);
    EXPECT_EQ(word.text, exit_of(c.via_flag).text);
  }
}

TEST(Help, LongAboutOnlyInLongHelp) {
  const std::string example = "{\"vocabulary\": [{\"tag\": \"development\"";
  EXPECT_NE(exit_of({"help", "tags", "bound"}).text.find(example), std::string::npos);
  EXPECT_EQ(exit_of({"tags", "bound", "-h"}).text.find(example), std::string::npos);
}

TEST(Help, HiddenArgumentsAndAliasesNeverListed) {
  for (std::vector<std::string> words : {std::vector<std::string>{"classify", "-h"},
                                         {"classify", "--help"},
                                         {"models", "download", "--help"}}) {
    std::string text = exit_of(words).text;
    SCOPED_TRACE(joined(words));
    // The newline and six spaces match an entry in the option list, so a mention inside a sentence
    // would not count.
    EXPECT_EQ(text.find("\n      --enrich"), std::string::npos);
    EXPECT_EQ(text.find("ENRICH_DETAIL"), std::string::npos);
  }
}

TEST(Help, NoArgumentsShowsHelpOnStandardErrorWithStatus2) {
  for (const char* word : {"", "models", "tags", "prompts"}) {
    std::vector<std::string> words;
    // The empty string stands for the bare program, which must get no argument at all rather than
    // an empty one.
    if (*word) words.push_back(word);
    std::vector<std::string> short_help = words;
    short_help.push_back("-h");
    SCOPED_TRACE(word);
    ParseExit e = exit_of(words);
    EXPECT_EQ(e.status, 2);
    EXPECT_FALSE(e.to_stdout);
    EXPECT_EQ(e.text, exit_of(short_help).text);
  }
}

TEST(Help, VersionOnlyAtTheRoot) {
  for (const char* flag : {"-V", "--version"}) {
    ParseExit e = exit_of({flag});
    EXPECT_EQ(e.status, 0);
    EXPECT_TRUE(e.to_stdout);
    EXPECT_EQ(e.text, "vesk 0.1.0\n");
  }
  ParseExit e = exit_of({"classify", "--version"});
  EXPECT_EQ(e.status, 2);
  EXPECT_FALSE(e.to_stdout);
}

TEST(Help, UsageLinesNameTheProgramAsStarted) {
  auto result = parse_command_line({"/opt/tools/vesk-nightly", "models", "-h"});
  ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
  EXPECT_NE(std::get<ParseExit>(result).text.find("Usage: vesk-nightly models [OPTIONS] <COMMAND>\n"),
            std::string::npos);
  EXPECT_EQ(program_name_from("/usr/bin/vesk"), "vesk");
  EXPECT_EQ(program_name_from("./vesk"), "vesk");
  // These bytes are not valid UTF-8, so the name falls back to vesk, as it does for an empty path.
  EXPECT_EQ(program_name_from("bin/\xff\xfe"), "vesk");
  EXPECT_EQ(program_name_from(""), "vesk");
}

}  // namespace help_test
}  // namespace vesk::cli
