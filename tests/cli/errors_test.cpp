// Argument errors: the exact text on standard error and status 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_test_support.h"

namespace vesk::cli {
namespace errors_test {

using test_support::exit_of;

// Feeds a table of faulty command lines to the parser and compares each outcome with the full
// expected text, so a change in wording, spacing, tip or usage line fails the row it touches. An
// expected text is put together from an error sentence, a usage line (shared or written into the
// row) and the common closing hint. The loop at the end passes the words to exit_of, then checks
// status, stream and text. Rows do not depend on each other, so one can be added or moved freely.
struct ErrorCase {
  // Arguments already split and without the program name, so a value with spaces such as ' Turbo '
  // stays one element.
  std::vector<std::string> words;
  // The whole message up to its last newline, because the check is for equality and not for a
  // substring.
  std::string expected;
};

// Begins with two newlines because the usage strings end without one: the first ends the usage
// line, the second leaves a blank line. This is a plain pointer, so a row made only of literals
// must wrap one operand in std::string, as two pointers cannot be added.
constexpr const char* kMore = "\n\nFor more information, try '--help'.\n";

// Rows with two faults settle which one is reported. In 'tags bound --threshold high --frob' the
// unknown '--frob' wins over the unreadable 'high', while in '--threshold x --min-count y' the
// first bad value, 'x', is named. A bad '--speed turbo' before the command gives way to an error
// in the command's own words, as with 'classify --frob', but is reported when those words are
// fine, and then with the root usage line.
TEST(ArgumentErrors, MessagesUsageAndTips) {
  // The usage line is always the one the command's help shows, whatever words were typed.
  const std::string root_usage = "\n\nUsage: vesk [OPTIONS] <COMMAND>";
  const std::string classify_usage = "\n\nUsage: vesk classify [OPTIONS] [PATHS]...";
  // Angle brackets mark a required word and square brackets an optional one, which agrees with the
  // row where a bare 'eval' fails for lack of <MANIFEST>.
  const std::string eval_usage = "\n\nUsage: vesk eval [OPTIONS] <MANIFEST>";
  // This command takes options only. Its rows for '--frob' and '-x' therefore expect no tip about
  // '-- --frob', unlike those of classify, which could take the word as one of its PATHS.
  const std::string bound_usage = "\n\nUsage: vesk tags bound [OPTIONS]";
  // Number rows sit just past the limits: 4294967296 is one more than the largest 32-bit unsigned
  // value, and 18446744073709551616 is 2^64, one more than 64 bits hold. The two options word
  // their errors differently: -1 is out of range for --min-count but an invalid digit for --limit.
  // The speed error quotes the value as typed, ' Turbo ', then names it trimmed and in lower case,
  // 'turbo'. In the repetition rows '--label --enrich' counts as '--label' given twice, so both
  // words must set the same argument.
  const ErrorCase cases[] = {
      // Unknown command words, with and without a similar one.
      {{"clasify"},
       "error: unrecognized subcommand 'clasify'\n\ntip: a similar subcommand exists: 'classify'" +
           root_usage + kMore},
      {{"frobnicate"}, "error: unrecognized subcommand 'frobnicate'" + root_usage + kMore},
      {{"rules", "nope"}, "error: unrecognized subcommand 'nope'\n\nUsage: vesk rules [OPTIONS] [COMMAND]" +
                              std::string(kMore)},
      {{"help", "clasify"}, "error: unrecognized subcommand 'clasify'" + root_usage + kMore},
      {{"--", "classify"},
       "error: unexpected argument 'classify' found\n\ntip: subcommand 'classify' exists; to use it, "
       "remove the '--' before it" + root_usage + kMore},
      // Unknown options and words.
      {{"classify", "--compat"},
       "error: unexpected argument '--compat' found\n\ntip: a similar argument exists: '--compact'" +
           classify_usage + kMore},
      {{"classify", "--frob"},
       "error: unexpected argument '--frob' found\n\ntip: to pass '--frob' as a value, use '-- --frob'" +
           classify_usage + kMore},
      {{"classify", "-x"},
       "error: unexpected argument '-x' found\n\ntip: to pass '-x' as a value, use '-- -x'" +
           classify_usage + kMore},
      {{"--compact", "classify", "a.png"},
       "error: unexpected argument '--compact' found\n\ntip: 'classify --compact' exists" + root_usage +
           kMore},
      {{"doctor", "extra"}, "error: unexpected argument 'extra' found\n\nUsage: vesk doctor [OPTIONS]" +
                                std::string(kMore)},
      {{"classify", "--version"},
       "error: unexpected argument '--version' found\n\ntip: to pass '--version' as a value, use "
       "'-- --version'" + classify_usage + kMore},
      // Values.
      {{"--speed"}, "error: a value is required for '--speed <SPEED>' but none was supplied" +
                        root_usage + kMore},
      {{"classify", "--text"},
       "error: a value is required for '--text <TEXT>' but none was supplied" + classify_usage + kMore},
      {{"--speed", "turbo", "doctor"},
       "error: invalid value 'turbo' for '--speed <SPEED>': unknown speed 'turbo' (gentle|balanced|fast)" +
           root_usage + kMore},
      {{"models", "prune", "--speed", " Turbo "},
       "error: invalid value ' Turbo ' for '--speed <SPEED>': unknown speed 'turbo' "
       "(gentle|balanced|fast)\n\nUsage: vesk models prune [OPTIONS]" + std::string(kMore)},
      {{"classify", "--kind", "imgae"},
       "error: invalid value 'imgae' for '--kind <KIND>'\n  [possible values: auto, string, image, file]"
       "\n\ntip: a similar value exists: 'image'" + classify_usage + kMore},
      {{"classify", "--kind"},
       "error: a value is required for '--kind <KIND>' but none was supplied\n  [possible values: auto, "
       "string, image, file]" + classify_usage + kMore},
      // The next word is the value even when it begins with a hyphen.
      {{"classify", "--kind", "--compact"},
       "error: invalid value '--compact' for '--kind <KIND>'\n  [possible values: auto, string, image, "
       "file]" + classify_usage + kMore},
      {{"eval", "--limit", "-1", "m.json"},
       "error: invalid value '-1' for '--limit <LIMIT>': invalid digit found in string" + eval_usage +
           kMore},
      // A word that is no argument is reported before the value pending ahead of it is read.
      {{"tags", "bound", "--threshold", "high", "--frob"},
       "error: unexpected argument '--frob' found" + bound_usage + kMore},
      {{"tags", "bound", "--threshold", "high", "-x"},
       "error: unexpected argument '-x' found" + bound_usage + kMore},
      {{"tags", "bound", "--threshold", "high", "extra"},
       "error: unexpected argument 'extra' found" + bound_usage + kMore},
      {{"classify", "--kind", "imgae", "--compact=true"},
       "error: unexpected value 'true' for '--compact' found; no more were expected" + classify_usage +
           kMore},
      // A bad value before the command word is reported after the command word's own errors.
      {{"--speed", "turbo", "classify", "--frob"},
       "error: unexpected argument '--frob' found\n\ntip: to pass '--frob' as a value, use '-- --frob'" +
           classify_usage + kMore},
      {{"--speed", "turbo", "models", "--speed", "fast", "path"},
       "error: invalid value 'turbo' for '--speed <SPEED>': unknown speed 'turbo' (gentle|balanced|fast)" +
           root_usage + kMore},
      {{"--speed", "--help"},
       "error: invalid value '--help' for '--speed <SPEED>': unknown speed '--help' "
       "(gentle|balanced|fast)" + root_usage + kMore},
      {{"tags", "bound", "--threshold", "high"},
       "error: invalid value 'high' for '--threshold <THRESHOLD>': invalid float literal" + bound_usage +
           kMore},
      {{"tags", "bound", "--min-count=-1"},
       "error: invalid value '-1' for '--min-count <MIN_COUNT>': -1 is not in 0..=4294967295" +
           bound_usage + kMore},
      {{"tags", "bound", "--min-count", "-1"},
       "error: invalid value '-1' for '--min-count <MIN_COUNT>': -1 is not in 0..=4294967295" +
           bound_usage + kMore},
      {{"tags", "bound", "--min-count", "4294967296"},
       "error: invalid value '4294967296' for '--min-count <MIN_COUNT>': 4294967296 is not in "
       "0..=4294967295" + bound_usage + kMore},
      {{"eval", "m.json", "--limit", "ten"},
       "error: invalid value 'ten' for '--limit <LIMIT>': invalid digit found in string" + eval_usage +
           kMore},
      {{"eval", "m.json", "--limit", "18446744073709551616"},
       "error: invalid value '18446744073709551616' for '--limit <LIMIT>': number too large to fit in "
       "target type" + eval_usage + kMore},
      {{"tags", "bound", "--threshold", "x", "--min-count", "y"},
       "error: invalid value 'x' for '--threshold <THRESHOLD>': invalid float literal" + bound_usage + kMore},
      {{"eval", "m.json", "--limit="},
       "error: invalid value '' for '--limit <LIMIT>': cannot parse integer from empty string" +
           eval_usage + kMore},
      {{"classify", "--compact=true"},
       "error: unexpected value 'true' for '--compact' found; no more were expected" + classify_usage +
           kMore},
      // Repetition.
      {{"classify", "--compact", "--compact"},
       "error: the argument '--compact' cannot be used multiple times" + classify_usage + kMore},
      {{"classify", "--text", "a", "--text", "a"},
       "error: the argument '--text <TEXT>' cannot be used multiple times" + classify_usage + kMore},
      {{"prompts", "bake", "--out", "a", "--out", "b"},
       "error: the argument '--out <OUT>' cannot be used multiple times\n\nUsage: vesk prompts bake [OPTIONS]" +
           std::string(kMore)},
      {{"classify", "--label", "--enrich"},
       "error: the argument '--label' cannot be used multiple times" + classify_usage + kMore},
      // Missing requirements.
      {{"eval"}, "error: the following required arguments were not provided:\n  <MANIFEST>" + eval_usage +
                     kMore},
      {{"eval", "--offline"},
       "error: the following required arguments were not provided:\n  <MANIFEST>" + eval_usage + kMore},
      {{"rules", "test"},
       "error: the following required arguments were not provided:\n  --text <TEXT>\n\nUsage: vesk rules "
       "test [OPTIONS] --text <TEXT>" + std::string(kMore)},
      {{"--speed", "fast"},
       "error: 'vesk' requires a subcommand but one was not provided\n  [subcommands: classify, embed, "
       "models, eval, doctor, taxonomy, rules, tags, prompts, label, help]" + root_usage + kMore},
      {{"models", "--speed", "fast"},
       "error: 'vesk models' requires a subcommand but one was not provided\n  [subcommands: download, "
       "status, path, prune, help]\n\nUsage: vesk models [OPTIONS] <COMMAND>" + std::string(kMore)},
      // Text values must be Unicode; paths need not be.
      {{"classify", "--text", "\xff"},
       "error: invalid UTF-8 was detected in one or more arguments" + classify_usage + kMore},
  };
  for (const ErrorCase& c : cases) {
    std::string line;
    // Joined for the failure report only; the parser receives the separate words. A value
    // containing spaces therefore cannot be told apart from several words in the trace.
    for (const std::string& w : c.words) line += " " + w;
    // The trace lasts until the end of this round, so a failure in any of the checks below names
    // the command line that caused it.
    SCOPED_TRACE("vesk" + line);
    ParseExit e = exit_of(c.words);
    // Status 2 keeps a wrong command line apart from a valid command that fails while running,
    // which ends with 1 in the prompts bake tests. EXPECT rather than ASSERT lets the remaining
    // checks and rows run after a mismatch.
    EXPECT_EQ(e.status, 2);
    // False means standard error, so a program reading the output through a pipe never receives
    // the message as data.
    EXPECT_FALSE(e.to_stdout);
    // The row with the byte \xff shows that input which is not UTF-8 is reported without echoing
    // it, so the message itself stays valid text.
    EXPECT_EQ(e.text, c.expected);
  }
}

}  // namespace errors_test
}  // namespace vesk::cli
