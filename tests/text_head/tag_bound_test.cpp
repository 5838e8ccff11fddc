/*
 * Checks the tag vocabulary code from its JSON input to the list of promoted tags, with hand-made
 * vectors in place of an encoder. The tests follow the data: a document is parsed into rows of
 * tag, count and vector, emitted strings are counted and paired with vectors, and the resulting
 * batch is merged into the vocabulary by exact tag or by similarity. Scoring and sorting have
 * their own tests because the merge results depend on both. Expected values are compared exactly,
 * row order included, so a change in summation order, tie-breaking or processing order shows up as
 * a failure.
 */
#include "text_head/tag_bound.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vesk::text_head {
namespace tag_bound_test {

using ::testing::ElementsAre;

// The top of the count range. It must parse, sort ahead of small counts and act as the ceiling
// where additions stop.
constexpr uint32_t kMaxCount = std::numeric_limits<uint32_t>::max();
// Every ordered comparison with NaN is false, so as a threshold it can never be reached by a
// score.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---------------------------------------------------------------------------------------------
// Reading the input document

TEST(ParseBoundInput, ObjectAndArrayFormsWithDefaults) {
  // Object and array rows may be mixed in one vocabulary, repeated emitted strings are kept, and
  // the unknown key "skip" is passed over with its nested value. 1e-50 is below the smallest
  // 32-bit float, so it becomes 0 and is not an error.
  auto in = parse_bound_input(
      R"({"emitted": ["dev", "dev"], "skip": {"a": [[1, {"b": null}]]},
          "vocabulary": [{"tag": "x", "vec": [0.1, -2, 1e-50]}, ["y", 7, []]]})");
  ASSERT_TRUE(in) << in.error();
  EXPECT_THAT(in->emitted, ElementsAre("dev", "dev"));
  ASSERT_EQ(in->vocabulary.size(), 2u);
  // A missing count is 0; each component is the nearest 32-bit float.
  EXPECT_EQ(in->vocabulary[0], (Rep{"x", 0, {0.1f, -2.0f, 0.0f}}));
  EXPECT_EQ(in->vocabulary[1], (Rep{"y", 7, {}}));

  // In the array form the position decides the field: vocabulary comes first, emitted second. The
  // single inner list here is therefore the vocabulary, and emitted falls back to empty.
  auto arr = parse_bound_input(R"([[["a", 4294967295, [1]]]])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->vocabulary.at(0), (Rep{"a", kMaxCount, {1.0f}}));
  EXPECT_TRUE(arr->emitted.empty());

  // Both top-level fields are optional in either form, so a document without them is valid input
  // with nothing in it.
  for (const char* empty : {"{}", " [ ] ", "[[]]", "[[], []]"}) {
    auto e = parse_bound_input(empty);
    ASSERT_TRUE(e) << empty << ": " << e.error();
    EXPECT_TRUE(e->vocabulary.empty() && e->emitted.empty()) << empty;
  }
}

// The texts are compared whole, so wording and position are both fixed. A column counts the bytes
// read on the current line, and a newline sets it back to 0. A repeated key is reported at its
// closing quote: the second "emitted" fills columns 20 to 28, hence 28. A missing field is known
// only when the row closes, hence column 40 for the brace that ends the row without vec.
TEST(ParseBoundInput, ErrorsNameTheFaultAndItsPosition) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\n\n", "EOF while parsing a value at line 3 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected struct Input at line 1 column 3"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {R"({"vocabulary": [{"tag": "a", "count": 1}]})",
       "missing field `vec` at line 1 column 40"},
      {R"({"vocabulary": [{"count": 1}]})", "missing field `tag` at line 1 column 28"},
      // The array form: count is defaulted but vec, after it, is required.
      {R"([[["a", 3]]])", "invalid length 2, expected struct Rep with 3 elements at line 1 column 10"},
      {R"([[["a"]]])", "invalid length 2, expected struct Rep with 3 elements at line 1 column 7"},
      {R"([[["a", 3, [], 4]]])", "trailing characters at line 1 column 16"},
      {R"([[], [], []])", "trailing characters at line 1 column 10"},
      {R"({"emitted": ["a"], "emitted": ["a"]})", "duplicate field `emitted` at line 1 column 28"},
      {R"({"vocabulary": [{"tag": "a", "tag": "a", "vec": []}]})",
       "duplicate field `tag` at line 1 column 34"},
      {R"({"emitted": [1]})", "invalid type: integer `1`, expected a string at line 1 column 14"},
      {R"({"emitted": "a"})", "invalid type: string \"a\", expected a sequence at line 1 column 15"},
      {R"({"vocabulary": [{"tag": "a", "vec": ["1"]}]})",
       "invalid type: string \"1\", expected f32 at line 1 column 40"},
      {R"({"vocabulary": [{"tag": "a", "vec": null}]})",
       "invalid type: null, expected a sequence at line 1 column 40"},
      {R"({"vocabulary": [{"tag": "a", "count": -1, "vec": []}]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 40"},
      {R"({"vocabulary": [{"tag": "a", "count": 4294967296, "vec": []}]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 48"},
      {R"({"vocabulary": [{"tag": "a", "count": 1.5, "vec": []}]})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 41"},
      {R"({"vocabulary": [{"tag": "a", "vec": [1e999]}]})", "number out of range at line 1 column 42"},
      {R"({"emitted": ["a",]})", "trailing comma at line 1 column 18"},
      {R"({"emitted": ["a"})", "expected `,` or `]` at line 1 column 17"},
      {"{\"emitted\": [\"a\nb\"]}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
  };
  for (const Case& c : cases) {
    auto in = parse_bound_input(c.text);
    ASSERT_FALSE(in) << c.text;
    EXPECT_EQ(in.error(), c.error) << c.text;
  }
}

// The type errors must come before the reader descends into the brackets. The offending bracket is
// not counted in the position: the list of vec opens at column 37, and the bracket after it is
// reported there too.
TEST(ParseBoundInput, DeepNestingEndsInAnErrorNotACrash) {
  const size_t depth = 100000;
  struct Case {
    std::string text, error;
  } cases[] = {
      // The fourth bracket stands where a row's tag is due.
      {std::string(depth, '['), "invalid type: sequence, expected a string at line 1 column 3"},
      {R"({"vocabulary": [{"tag": "a", "vec": [)" + std::string(depth, '['),
       "invalid type: sequence, expected f32 at line 1 column 37"},
  };
  for (const Case& c : cases) {
    auto in = parse_bound_input(c.text);
    // Only the start of the text goes into the failure message, since these inputs are about
    // 100000 characters long.
    ASSERT_FALSE(in) << c.text.substr(0, 60);
    EXPECT_EQ(in.error(), c.error) << c.text.substr(0, 60);
  }
  // Values of unknown keys are skipped, and their levels count towards the reader's limit.
  auto nested = [](size_t levels) {
    // The enclosing object is a level too, so 126 brackets make 127 levels and pass, while 127
    // make 128 and fail. The prefix before the brackets is 6 characters, which puts the failing
    // 127th bracket at column 6 + 127 = 133 however many follow it.
    return R"({"x": )" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  auto skipped = parse_bound_input(nested(126));
  EXPECT_TRUE(skipped) << skipped.error();
  for (size_t levels : {size_t(127), depth}) {
    auto deep = parse_bound_input(nested(levels));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 133");
  }
}

// ---------------------------------------------------------------------------------------------
// Scores and order

TEST(TagSimilarity, SumsInSinglePrecisionInIndexOrderOverTheCommonLength) {
  struct Case {
    std::vector<float> a, b;
    float score;
  } cases[] = {
      {{}, {1, 2}, 0.0f},
      {{1, 2}, {}, 0.0f},
      {{1, 2, 3}, {4, 5}, 14.0f},
      {{0.5f}, {0.5f, 100}, 0.25f},
      // 1e8 + 1 rounds back to 1e8 in single precision before -1e8 is added: any other order, or
      // a wider accumulator, would give 1.
      {{1e8f, 1, -1e8f}, {1, 1, 1}, 0.0f},
      {{1e8f, -1e8f, 1}, {1, 1, 1}, 1.0f},
  };
  for (const Case& c : cases) {
    // Exact equality is intended: a tolerance wide enough to hide rounding would also hide a
    // changed order of summation.
    EXPECT_EQ(tag_similarity(c.a, c.b), c.score) << ::testing::PrintToString(c.a);
  }
  // NaN is not equal to itself, so this case cannot stand in the table above.
  EXPECT_TRUE(std::isnan(tag_similarity(std::vector<float>{kNaN}, std::vector<float>{1})));
}

TEST(SortRepsByCount, CountDescendingThenBytesAscendingStable) {
  std::vector<Rep> reps = {
      {"b", 1, {1}}, {"\xC3\xA9", 1, {}}, {"ab", 1, {}}, {"a", 1, {}}, {"B", 1, {}},
      {"z", 2, {}},  {"b", 1, {2}},       {"y", kMaxCount, {}},
  };
  // Counts must compare as unsigned: read as signed, the largest count would be -1 and "y" would
  // come last. Bytes must compare as unsigned too, which puts "B" (0x42) before "a" (0x61) and the
  // two-byte character starting with 0xC3 after "b".
  sort_reps_by_count(reps);
  std::vector<std::string> tags;
  for (const Rep& r : reps) tags.push_back(r.tag);
  EXPECT_THAT(tags, ElementsAre("y", "z", "B", "a", "ab", "b", "b", "\xC3\xA9"));
  EXPECT_EQ(reps[5].vec, std::vector<float>{1});  // equal reps keep their order
  EXPECT_EQ(reps[6].vec, std::vector<float>{2});
}

// ---------------------------------------------------------------------------------------------
// Batch preparation

TEST(BatchReps, CountsOccurrencesAndEmbedsOnlyUnknownStrings) {
  const std::vector<std::string> emitted = {"roofing", "dev", "roofing", "development", "Dev"};
  const std::vector<Rep> vocabulary = {{"development", 18, {1, 0}}};
  // Strings are counted as they stand, so "Dev" and "dev" stay apart. The map's byte order also
  // fixes the order of the fresh strings below, and with it which vector belongs to which string.
  auto batch = count_emitted(emitted);
  EXPECT_EQ(batch, (std::map<std::string, uint32_t>{
                       {"Dev", 1}, {"dev", 1}, {"development", 1}, {"roofing", 2}}));
  // "development" is already a vocabulary tag, so it needs no vector: absorption finds it by its
  // exact tag.
  auto fresh = unknown_emitted_tags(batch, vocabulary);
  EXPECT_THAT(fresh, ElementsAre("Dev", "dev", "roofing"));

  // One vector short: the last fresh string gets none.
  const std::vector<std::vector<float>> vectors = {{0.1f}, {0.2f}};
  // Vectors are matched to fresh strings by position. "development" is left without one because it
  // is not fresh, "roofing" because the vectors have run out.
  auto reps = collect_reps(batch, fresh, vectors);
  EXPECT_THAT(reps, ElementsAre(Rep{"Dev", 1, {0.1f}}, Rep{"dev", 1, {0.2f}},
                                Rep{"development", 1, {}}, Rep{"roofing", 2, {}}));
  // Rows with an empty vector are dropped, whichever of the two reasons left them empty.
  EXPECT_THAT(clone_embedded_reps(reps), ElementsAre(Rep{"Dev", 1, {0.1f}}, Rep{"dev", 1, {0.2f}}));
}

// ---------------------------------------------------------------------------------------------
// Absorption

struct AbsorbCase {
  // Printed when a case fails, as the loop runs many cases through the same two checks.
  std::string name;
  std::vector<Rep> vocabulary;
  // Given in any order; absorption does its own sorting, by count descending and then by tag
  // bytes.
  std::vector<Rep> batch;
  float threshold;
  // Row order matters here: existing rows keep their places and new representatives follow in
  // processing order.
  std::vector<Rep> want_vocabulary;
  TagMapping want_mapping;
};

// For each batch row an exact tag match is tried first, then the best-scoring row if it reaches
// the threshold; otherwise the row is appended and can absorb later ones. With "a" once and "b"
// twice at threshold 0.7, "b" goes first, scores 0.6 against "far" and is appended; "a" then
// scores 0.8 against it and joins, giving 2 + 1 = 3.
TEST(AbsorbTags, Cases) {
  // Unit vectors at right angles: each scores 1 against itself and 0 against the other, so the
  // expected matches can be read off directly.
  const std::vector<float> x = {1, 0}, y = {0, 1};
  const std::vector<float> near_x = {0.8f, 0.6f};  // scores 0.8 against x, 0.6 against y
  // Multiplying by 1 and adding 0 leaves 0.8f unchanged, so the score equals the threshold bit for
  // bit. That lets one case sit exactly on the limit and the next a single float step above it.
  const AbsorbCase cases[] = {
      {"an exact match raises the first row with the tag, even a far one",
       {{"a", 1, y}, {"a", 5, x}},
       {{"a", 2, {}}},
       0.85f,
       {{"a", 3, y}, {"a", 5, x}},
       {{"a", "a"}}},
      {"a score equal to the threshold absorbs",
       {{"x", 4, x}, {"y", 1, y}},
       {{"nx", 2, near_x}},
       0.8f,
       {{"x", 6, x}, {"y", 1, y}},
       {{"nx", "x"}}},
      {"just below the threshold makes a new representative at the end",
       {{"x", 4, x}, {"y", 1, y}},
       {{"nx", 2, near_x}},
       std::nextafter(0.8f, 1.0f),
       {{"x", 4, x}, {"y", 1, y}, {"nx", 2, near_x}},
       {{"nx", "nx"}}},
      {"among equal scores the later row wins",
       {{"first", 1, x}, {"second", 1, x}},
       {{"n", 1, x}},
       0.5f,
       {{"first", 1, x}, {"second", 2, x}},
       {{"n", "second"}}},
      {"the count goes to the first row carrying the best row's tag",
       {{"t", 1, y}, {"u", 1, {0.5f, 0.5f}}, {"t", 1, x}},
       {{"n", 3, x}},
       0.9f,
       {{"t", 4, y}, {"u", 1, {0.5f, 0.5f}}, {"t", 1, x}},
       {{"n", "t"}}},
      {"an empty vocabulary takes the first rep; later reps match the rows appended before them",
       {},
       {{"b", 1, x}, {"a", 1, x}},
       -2.0f,
       {{"a", 2, x}},
       {{"a", "a"}, {"b", "a"}}},
      {"the more frequent of two near strings becomes the representative",
       {{"far", 1, y}},
       {{"a", 1, x}, {"b", 2, near_x}},
       0.7f,
       {{"far", 1, y}, {"b", 3, near_x}},
       {{"a", "b"}, {"b", "b"}}},
      {"at equal counts the byte-wise smaller one does",
       {{"far", 1, y}},
       {{"b", 1, near_x}, {"a", 1, x}},
       0.7f,
       {{"far", 1, y}, {"a", 2, x}},
       {{"a", "a"}, {"b", "a"}}},
      {"a threshold of -2 absorbs everything that is not exact",
       {{"x", 0, x}},
       {{"p", 1, y}, {"q", 1, {-1, 0}}, {"x", 1, {}}},
       -2.0f,
       {{"x", 3, x}},
       {{"p", "x"}, {"q", "x"}, {"x", "x"}}},
      {"a threshold of 2 makes every new string a representative",
       {{"x", 0, x}},
       {{"p", 1, x}, {"q", 1, x}},
       2.0f,
       {{"x", 0, x}, {"p", 1, x}, {"q", 1, x}},
       {{"p", "p"}, {"q", "q"}}},
      {"a NaN threshold absorbs nothing by score, but exact matches still count",
       {{"x", 0, x}},
       {{"p", 1, x}, {"x", 1, {}}},
       kNaN,
       {{"x", 1, x}, {"p", 1, x}},
       {{"p", "p"}, {"x", "x"}}},
      {"vectors of different lengths compare over their common components",
       {{"long", 0, {1, 0, 0, 5}}},
       {{"short", 1, {1}}, {"empty", 1, {}}},
       1.0f,
       {{"long", 1, {1, 0, 0, 5}}, {"empty", 1, {}}},
       {{"empty", "empty"}, {"short", "long"}}},
      {"counts stop at the largest 32-bit value",
       {{"x", kMaxCount - 1, x}},
       {{"x", 5, {}}, {"n", 3, x}},
       0.5f,
       {{"x", kMaxCount, x}},
       {{"n", "x"}, {"x", "x"}}},
  };
  for (const AbsorbCase& c : cases) {
    // The vocabulary is edited in place, so each case works on its own copy.
    std::vector<Rep> vocabulary = c.vocabulary;
    TagMapping mapping = absorb_tags(vocabulary, c.batch, c.threshold);
    EXPECT_EQ(vocabulary, c.want_vocabulary) << c.name;
    EXPECT_EQ(mapping, c.want_mapping) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Reconciliation and promotion

TEST(ReconcileTags, Cases) {
  // Reconciliation builds a new list from sorted rows. In the case with several "t" rows the order
  // is t5, t4, u3, t1: t5 and t4 score 0 against each other and both stay, u3 and t1 match t4
  // best, but their counts go to the first "t" row, 5 + 3 + 1 = 9.
  const std::vector<float> x = {1, 0}, y = {0, 1}, near_x = {0.8f, 0.6f};
  struct Case {
    std::string name;
    std::vector<Rep> vocabulary;
    float threshold;
    std::vector<Rep> want_vocabulary;
    // Keyed by tag, so rows that share a tag have a single entry between them.
    TagMapping want_mapping;
  } cases[] = {
      {"an empty vocabulary", {}, 0.85f, {}, {}},
      {"rows join the most frequent near row; the order of the input does not matter",
       {{"dev", 1, near_x}, {"development", 18, x}, {"roofing", 2, y}},
       0.8f,
       {{"development", 19, x}, {"roofing", 2, y}},
       {{"dev", "development"}, {"development", "development"}, {"roofing", "roofing"}}},
      {"no exact-match step: a repeated tag with a far vector stays a second row",
       {{"t", 2, x}, {"t", 1, y}},
       0.5f,
       {{"t", 2, x}, {"t", 1, y}},
       {{"t", "t"}}},
      {"counts go to the first list row carrying the best row's tag, however far it is",
       {{"t", 5, y}, {"t", 1, x}, {"u", 3, x}, {"t", 4, x}},
       0.5f,
       {{"t", 9, y}, {"t", 4, x}},
       {{"t", "t"}, {"u", "t"}}},
      {"a threshold of 2 keeps every row, in processing order",
       {{"b", 1, x}, {"a", 1, x}, {"c", 9, x}},
       2.0f,
       {{"c", 9, x}, {"a", 1, x}, {"b", 1, x}},
       {{"a", "a"}, {"b", "b"}, {"c", "c"}}},
  };
  for (const Case& c : cases) {
    // Unlike absorption, this leaves its input alone and returns the new rows together with the
    // mapping.
    Reconciled r = reconcile_tags(c.vocabulary, c.threshold);
    EXPECT_EQ(r.vocabulary, c.want_vocabulary) << c.name;
    EXPECT_EQ(r.mapping, c.want_mapping) << c.name;
  }
}

TEST(PromotedTags, RowsAtOrAboveTheMinimumSortedWithRepeats) {
  const std::vector<Rep> vocabulary = {{"b", 2, {}}, {"a", 1, {}}, {"b", 3, {}}, {"C", 0, {}}};
  // The minimum itself qualifies, and a tag is listed once for each row that reaches it: "b" has
  // counts 2 and 3, so it appears twice.
  EXPECT_THAT(promoted_tags(vocabulary, 2), ElementsAre("b", "b"));
  EXPECT_THAT(promoted_tags(vocabulary, 1), ElementsAre("a", "b", "b"));
  // A minimum of 0 admits even the row with count 0. "C" comes first because the result is sorted
  // by bytes, not by count.
  EXPECT_THAT(promoted_tags(vocabulary, 0), ElementsAre("C", "a", "b", "b"));
  EXPECT_THAT(promoted_tags(vocabulary, kMaxCount), ElementsAre());
}

}  // namespace tag_bound_test
}  // namespace vesk::text_head
