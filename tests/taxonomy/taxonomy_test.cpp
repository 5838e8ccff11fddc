/*
 * Checks how taxonomy JSON is parsed, what the compiled-in taxonomy holds, and which of the two a
 * load from a directory yields. The parsing tests feed documents straight to parse_taxonomy and
 * pin exact error texts with their line and column, so a changed message or position fails here.
 * The built-in tests compare ids, thresholds, tags and prompt order with written-out tables. The
 * loading tests put a file into a temporary folder and read both the returned taxonomy and
 * standard error, since the two kinds of fallback differ only in whether a warning is printed.
 */
#include "taxonomy/taxonomy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/assets.h"
#include "base/fs.h"
#include "base/json.h"
#include "support/temp_dir.h"

namespace vesk {
namespace taxonomy_test {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---------------------------------------------------------------------------------------------
// Parsing: documents that must be refused, with the exact message and position.

struct BadDoc {
  // Shown through SCOPED_TRACE, so a failure inside the loop says which row it belongs to.
  const char* name;
  std::string json;
  // The whole error text, compared for equality, so the position at its end counts as much as the
  // wording.
  const char* message;
};

// `depth` opening brackets followed by as many closing ones, so 2 gives [[]]. The brackets come
// first and without spaces, so the level at which a parser stops can be read off the reported
// column.
std::string nested_arrays(int depth) {
  return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

// Columns count from 1 and name the last character consumed. A missing field is noticed at the
// closing brace: {"version":"1"} has 15 characters, hence column 15. A bad string or number is
// reported at its own last character, a duplicate field at the end of the repeated key, before its
// value is read. A wrongly placed object or array is reported one character earlier than its
// opening bracket, so the {} at columns 29 and 30 gives column 28.
TEST(ParseTaxonomy, RefusesWithPositionedMessage) {
  // Objects may also be written as arrays of their fields in order. The number in "invalid length"
  // is then the zero-based index of the first required element that is absent, not the count
  // given: ["1"] holds one element, but the second, notes, is optional, so categories at index 2
  // is the one reported. A sixth element in a taxonomy array counts as trailing characters.
  const std::vector<BadDoc> cases = {
      {"missing categories", R"({"version":"1"})", "missing field `categories` at line 1 column 15"},
      {"field name in another case is foreign", R"({"Version":"1","categories":[]})",
       "missing field `version` at line 1 column 31"},
      {"missing label id", R"({"version":"1","categories":[],"labels":[{"kelvo_tags":[]}]})",
       "missing field `id` at line 1 column 58"},
      {"missing tag prompts",
       R"({"version":"1","categories":[],"image_tags":{"threshold":0.6,"background_prompts":[],"tags":[{"id":"t"}]}})",
       "missing field `prompts` at line 1 column 103"},
      {"capitalised modality",
       R"({"version":"1","categories":[{"id":"a","modality":"Text","threshold":0.5}]})",
       "unknown variant `Text`, expected one of `text`, `image`, `file`, `any` at line 1 column 56"},
      {"position on a later line",
       "{\n  \"version\": \"1\",\n  \"categories\": [\n    {\"id\": \"a\", \"modality\": \"Text\", "
       "\"threshold\": 0.5}\n  ]\n}\n",
       "unknown variant `Text`, expected one of `text`, `image`, `file`, `any` at line 4 column 34"},
      {"threshold as a string",
       R"({"version":"1","categories":[{"id":"a","modality":"text","threshold":"0.5"}]})",
       "invalid type: string \"0.5\", expected f32 at line 1 column 74"},
      {"number in a tag list",
       R"({"version":"1","categories":[{"id":"a","modality":"text","threshold":0.5,"kelvo_tags":["x",1]}]})",
       "invalid type: integer `1`, expected a string at line 1 column 92"},
      {"null tag list",
       R"({"version":"1","categories":[{"id":"a","modality":"text","threshold":0.5,"kelvo_tags":null}]})",
       "invalid type: null, expected a sequence at line 1 column 90"},
      {"null labels", R"({"version":"1","categories":[],"labels":null})",
       "invalid type: null, expected a sequence at line 1 column 44"},
      {"categories as an object", R"({"version":"1","categories":{}})",
       "invalid type: map, expected a sequence at line 1 column 28"},
      {"document is a string", R"("x")", "invalid type: string \"x\", expected struct Taxonomy at line 1 column 3"},
      {"tag bank is a number", R"({"version":"1","categories":[],"image_tags":5})",
       "invalid type: integer `5`, expected struct ImageTagBank at line 1 column 45"},
      {"duplicate field", R"({"version":"1","categories":[{"id":"a","id":"b","modality":"text","threshold":1}]})",
       "duplicate field `id` at line 1 column 43"},
      {"duplicate top-level field", R"({"version":"1","categories":[],"version":"2"})",
       "duplicate field `version` at line 1 column 40"},
      {"category array too short", R"({"version":"1","categories":[["a","text"]]})",
       "invalid length 2, expected struct Category with 6 elements at line 1 column 41"},
      {"taxonomy array holding only a version", R"(["1"])",
       "invalid length 2, expected struct Taxonomy with 5 elements at line 1 column 5"},
      {"taxonomy array too long", R"(["1","n",[],[],null,5])", "trailing characters at line 1 column 21"},
      {"trailing characters", R"({"version":"1","categories":[]} x)", "trailing characters at line 1 column 33"},
      {"byte order mark", "\xEF\xBB\xBF{\"version\":\"1\",\"categories\":[]}", "expected value at line 1 column 1"},
      {"empty document", "", "EOF while parsing a value at line 1 column 0"},
  };
  for (const BadDoc& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Taxonomy> r = parse_taxonomy(c.json);
    // A fatal check, because an accepted document has no error to read on the next line. It also
    // ends the loop, so the rows after it are not tried.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.message);
  }
}

// Covers a number, null, an array and a boolean, one for each way a modality can fail to be a
// string.
TEST(ParseTaxonomy, ModalityThatIsNotAStringIsRefused) {
  for (const char* v : {"3", "null", "[\"text\"]", "true"}) {
    SCOPED_TRACE(v);
    const std::string doc = std::string(R"({"version":"1","categories":[{"id":"a","modality":)") + v +
                            R"(,"threshold":0.5}]})";
    Result<Taxonomy> r = parse_taxonomy(doc);
    ASSERT_FALSE(r.has_value());
    // Only the presence of a position on the first line is required; the wording and the column
    // differ with the kind of value and are left open.
    EXPECT_THAT(r.error(), ::testing::HasSubstr(" at line 1 column "));
  }
}

// ---------------------------------------------------------------------------------------------
// Parsing: documents that are accepted.

TEST(ParseTaxonomy, MinimalDocumentHasNoCategoriesLabelsOrBank) {
  Result<Taxonomy> r = parse_taxonomy(R"({"version":"1.2","categories":[]})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->version, "1.2");
  // Notes, labels and the tag bank are optional, and a document without them parses to an empty
  // string, an empty list and no bank. Only version and categories have to be there.
  EXPECT_EQ(r->notes, "");
  EXPECT_THAT(r->categories, IsEmpty());
  EXPECT_THAT(r->labels, IsEmpty());
  EXPECT_FALSE(r->image_tags.has_value());
}

// One document mixes the object and the array form at each level below the top, so both readers
// have to agree on field order and defaults. The array order of a category is id, modality,
// threshold, kelvo_tags, clip_prompts, prototypes.
TEST(ParseTaxonomy, ReadsEveryFieldWithDefaultsAndSkipsForeignKeys) {
  // Foreign keys (including a field name in another case) in every kind of object; values of all
  // shapes behind them are skipped.
  const std::string doc = R"({
    "foo": 1,
    "version": "2",
    "notes": "n",
    "categories": [
      {"id": "a", "modality": "text", "threshold": 1, "extra": {"x": [1, 2, {"y": null}]}, "ID": "q"},
      {"id": "b", "modality": "image", "threshold": 0.1, "kelvo_tags": ["t1", "t1"],
       "clip_prompts": ["p"], "prototypes": ["x", "y"]},
      ["c", "file", 0.25],
      ["d", "any", 0, ["z"], [], ["w"]]
    ],
    "labels": [{"id": "l", "more": true}, ["m", ["u", "v"]]],
    "image_tags": {"w": "x", "threshold": 0.6, "background_prompts": ["bg"],
                   "tags": [{"id": "t", "prompts": ["p1", "p2"], "z": 1}, ["u", []]]}
  })";
  Result<Taxonomy> r = parse_taxonomy(doc);
  ASSERT_TRUE(r.has_value()) << r.error();
  const Taxonomy& t = *r;
  EXPECT_EQ(t.version, "2");
  EXPECT_EQ(t.notes, "n");
  // The element checks below index into the list, so a wrong size has to stop the test here.
  ASSERT_EQ(t.categories.size(), 4u);

  // The same object also has an "ID" key with the value "q"; field names are case-sensitive, so it
  // must not replace the id.
  EXPECT_EQ(t.categories[0].id, "a");
  EXPECT_EQ(t.categories[0].modality, Modality::Text);
  EXPECT_EQ(t.categories[0].threshold, 1.0f);  // an integer reads as a float
  EXPECT_THAT(t.categories[0].kelvo_tags, IsEmpty());
  EXPECT_THAT(t.categories[0].clip_prompts, IsEmpty());
  EXPECT_THAT(t.categories[0].prototypes, IsEmpty());

  EXPECT_EQ(t.categories[1].modality, Modality::Image);
  // Exact equality holds only if the decimal text 0.1 is rounded to the same 32-bit float as the
  // literal.
  EXPECT_EQ(t.categories[1].threshold, 0.1f);
  EXPECT_THAT(t.categories[1].kelvo_tags, ElementsAre("t1", "t1"));  // duplicates kept
  EXPECT_THAT(t.categories[1].clip_prompts, ElementsAre("p"));
  EXPECT_THAT(t.categories[1].prototypes, ElementsAre("x", "y"));

  // Array form: missing optional fields at the end take their defaults.
  EXPECT_EQ(t.categories[2].id, "c");
  EXPECT_EQ(t.categories[2].modality, Modality::File);
  EXPECT_EQ(t.categories[2].threshold, 0.25f);
  EXPECT_THAT(t.categories[2].kelvo_tags, IsEmpty());
  EXPECT_THAT(t.categories[2].prototypes, IsEmpty());
  EXPECT_EQ(t.categories[3].modality, Modality::Any);
  EXPECT_THAT(t.categories[3].kelvo_tags, ElementsAre("z"));
  // The empty array in fifth place fills clip_prompts, which is why "w" lands in prototypes. An
  // array can leave out fields only at its end.
  EXPECT_THAT(t.categories[3].prototypes, ElementsAre("w"));

  ASSERT_EQ(t.labels.size(), 2u);
  EXPECT_EQ(t.labels[0].id, "l");
  EXPECT_THAT(t.labels[0].kelvo_tags, IsEmpty());
  EXPECT_EQ(t.labels[1].id, "m");
  EXPECT_THAT(t.labels[1].kelvo_tags, ElementsAre("u", "v"));

  ASSERT_TRUE(t.image_tags.has_value());
  EXPECT_EQ(t.image_tags->threshold, 0.6f);
  EXPECT_EQ(t.image_tags->temperature, 10.0f);  // default
  EXPECT_THAT(t.image_tags->background_prompts, ElementsAre("bg"));
  ASSERT_EQ(t.image_tags->tags.size(), 2u);
  EXPECT_EQ(t.image_tags->tags[0].id, "t");
  EXPECT_THAT(t.image_tags->tags[0].prompts, ElementsAre("p1", "p2"));
  EXPECT_EQ(t.image_tags->tags[1].id, "u");
  EXPECT_THAT(t.image_tags->tags[1].prompts, IsEmpty());
}

// An absent bank and an explicit null mean the same here, unlike the lists, where null is refused.
// Temperature is the one optional field of the bank and defaults to 10. In array form it sits
// second, after the threshold, so [0.5, 3.5, [], []] gives 3.5.
TEST(ParseTaxonomy, TagBankPresence) {
  struct Case {
    const char* image_tags;  // nullptr: key absent
    bool present;
    // Looked at only when `present` is true, so the zeros in the first two rows are fillers.
    float temperature;
  };
  const Case cases[] = {
      {nullptr, false, 0},
      {"null", false, 0},
      {R"({"threshold":0.5,"background_prompts":[],"tags":[]})", true, 10.0f},
      {R"({"threshold":0.5,"temperature":2,"background_prompts":[],"tags":[]})", true, 2.0f},
      {R"([0.5, 3.5, [], []])", true, 3.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image_tags ? c.image_tags : "(absent)");
    std::string doc = R"({"version":"1","categories":[])";
    if (c.image_tags) doc += std::string(R"(,"image_tags":)") + c.image_tags;
    doc += "}";
    Result<Taxonomy> r = parse_taxonomy(doc);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->image_tags.has_value(), c.present);
    // Without a bank there is nothing to dereference.
    if (c.present) {
      EXPECT_EQ(r->image_tags->temperature, c.temperature);
    }
  }
}

// The outer object is the first level; a 128th is refused, inside a foreign key's value too.
TEST(ParseTaxonomy, NestingUpTo127LevelsIsAccepted) {
  // One level for the outer object plus 126 arrays makes exactly 127.
  Result<Taxonomy> r =
      parse_taxonomy(R"({"x":)" + nested_arrays(126) + R"(,"version":"1","categories":[]})");
  EXPECT_TRUE(r.has_value()) << r.error();
  // 127 arrays are one level too many. The 100000 row shows that the parser stops at the limit and
  // does not follow the nesting down, which could exhaust the stack.
  for (int depth : {127, 100000}) {
    SCOPED_TRACE(depth);
    Result<Taxonomy> deep =
        parse_taxonomy(R"({"x":)" + nested_arrays(depth) + R"(,"version":"1","categories":[]})");
    ASSERT_FALSE(deep.has_value());
    // Both depths give the same column. Five characters, {"x":, precede the arrays, and the 127th
    // bracket opens level 128, so the error falls at 5 + 127 = 132.
    EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 132");
  }
  // Inside a category, a foreign key's value starts at the fourth level.
  const std::string in_category = R"({"version":"1","categories":[{"id":"a","modality":"any","x":)" +
                                  nested_arrays(124) + R"(,"threshold":0.5}]})";
  // The outer object, the categories array and the category take three levels, and 124 arrays
  // bring the total to 127.
  EXPECT_TRUE(parse_taxonomy(in_category).has_value());
  // One array more reaches level 128. The text before the arrays is 60 characters long, so the
  // bracket that breaks the limit is at column 60 + 125 = 185.
  const std::string too_deep_in_category =
      R"({"version":"1","categories":[{"id":"a","modality":"any","x":)" + nested_arrays(125) +
      R"(,"threshold":0.5}]})";
  EXPECT_EQ(parse_taxonomy(too_deep_in_category).error(),
            "recursion limit exceeded at line 1 column 185");
}

TEST(ParseTaxonomy, StringEscapesAndTrailingWhiteSpace) {
  Result<Taxonomy> r =
      parse_taxonomy("{\"version\":\"a\\n\\u00e9\\ud83d\\ude00\\\"\",\"categories\":[]} \t\r\n");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->version, "a\n\u00e9\U0001F600\"");
}

// ---------------------------------------------------------------------------------------------
// The built-in taxonomy.

TEST(BuiltinTaxonomy, CategoriesInOrderWithModalitiesThresholdsAndTags) {
  const Taxonomy& t = builtin_taxonomy();
  // The loading tests recognise the built-in taxonomy by this version and by its 24 categories, so
  // a change to either has to be made in is_builtin too.
  EXPECT_EQ(t.version, "1.2");
  EXPECT_FALSE(t.notes.empty());
  struct Row {
    const char* id;
    Modality modality;
    float threshold;
    std::vector<std::string> tags;
  };
  // Order matters: row i is compared with category i, so a category inserted in the middle shifts
  // all the rows after it.
  const std::vector<Row> rows = {
      {"api_key", Modality::Text, 0.35f, {"secret"}},
      {"secret_other", Modality::Text, 0.35f, {"secret"}},
      {"url", Modality::Text, 0.5f, {"url"}},
      {"tracking_number", Modality::Text, 0.5f, {"tracking"}},
      {"otp_code", Modality::Text, 0.5f, {"otp"}},
      {"address", Modality::Text, 0.4f, {"address"}},
      {"todo_list", Modality::Text, 0.4f, {"todo", "note"}},
      {"email_body", Modality::Text, 0.4f, {"mail"}},
      {"chat_message", Modality::Text, 0.4f, {"chat"}},
      {"code", Modality::Text, 0.4f, {"code"}},
      {"log_line", Modality::Text, 0.55f, {"log"}},
      {"note_prose", Modality::Text, 0.35f, {"note"}},
      {"structured_data", Modality::Text, 0.4f, {"data"}},
      {"screenshot", Modality::Image, 0.4f, {"screenshot"}},
      {"photo", Modality::Image, 0.4f, {"photo"}},
      {"document_scan", Modality::Image, 0.4f, {"scan"}},
      {"receipt", Modality::Image, 0.4f, {"receipt"}},
      {"diagram", Modality::Image, 0.4f, {"diagram"}},
      {"meme", Modality::Image, 0.4f, {"meme"}},
      {"file_pdf", Modality::File, 0.3f, {"file"}},
      {"file_office", Modality::File, 0.3f, {"file"}},
      {"file_archive", Modality::File, 0.3f, {"file", "archive"}},
      {"file_binary", Modality::File, 0.2f, {"file"}},
      {"unsorted", Modality::Any, 0.0f, {}},
  };
  // Equal sizes are required first, because the loop uses one index for both lists.
  ASSERT_EQ(t.categories.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(t.categories[i].id, rows[i].id);
    EXPECT_EQ(t.categories[i].modality, rows[i].modality);
    EXPECT_EQ(t.categories[i].threshold, rows[i].threshold);
    EXPECT_EQ(t.categories[i].kelvo_tags, rows[i].tags);
  }
  ASSERT_EQ(t.labels.size(), 1u);
  EXPECT_EQ(t.labels[0].id, "pii_present");
  EXPECT_THAT(t.labels[0].kelvo_tags, IsEmpty());
}

TEST(BuiltinTaxonomy, ExampleTextsAndPromptsPerCategory) {
  const Taxonomy& t = builtin_taxonomy();
  std::vector<std::string> with_examples, with_prompts, with_neither;
  size_t examples = 0, prompts = 0;
  for (const Category& c : t.categories) {
    // A category has example texts or image prompts but not both; having neither is allowed.
    EXPECT_FALSE(!c.prototypes.empty() && !c.clip_prompts.empty()) << c.id;
    // Id and count are joined into one string such as "address=5", so a single list comparison
    // covers which categories have examples, how many, and in what order.
    if (!c.prototypes.empty()) with_examples.push_back(c.id + "=" + std::to_string(c.prototypes.size()));
    if (!c.clip_prompts.empty()) with_prompts.push_back(c.id + "=" + std::to_string(c.clip_prompts.size()));
    if (c.prototypes.empty() && c.clip_prompts.empty()) with_neither.push_back(c.id);
    examples += c.prototypes.size();
    prompts += c.clip_prompts.size();
    for (const std::string& p : c.prototypes) EXPECT_FALSE(p.empty()) << c.id;
  }
  EXPECT_THAT(with_examples, ElementsAre("address=5", "todo_list=4", "email_body=5", "chat_message=7",
                                         "code=7", "log_line=6", "note_prose=8", "structured_data=7"));
  // The sum of the counts above: 5 + 4 + 5 + 7 + 7 + 6 + 8 + 7 = 49.
  EXPECT_EQ(examples, 49u);
  EXPECT_THAT(with_prompts, ElementsAre("screenshot=5", "photo=6", "document_scan=3", "receipt=3",
                                        "diagram=4", "meme=2"));
  // Likewise 5 + 6 + 3 + 3 + 4 + 2 = 23, which is also where the tag prompts start in the row
  // order checked by the next test.
  EXPECT_EQ(prompts, 23u);
  EXPECT_THAT(with_neither, ElementsAre("api_key", "secret_other", "url", "tracking_number", "otp_code",
                                        "file_pdf", "file_office", "file_archive", "file_binary",
                                        "unsorted"));
}

TEST(BuiltinTaxonomy, ImageTagBankAndAllSixtyPrompts) {
  const Taxonomy& t = builtin_taxonomy();
  ASSERT_TRUE(t.image_tags.has_value());
  const ImageTagBank& bank = *t.image_tags;
  EXPECT_EQ(bank.threshold, 0.6f);
  EXPECT_EQ(bank.temperature, 10.0f);
  std::vector<std::string> ids;
  for (const ImageTag& tag : bank.tags) ids.push_back(tag.id);
  EXPECT_THAT(ids, ElementsAre("people", "animal", "food", "nature", "city", "vehicle", "whiteboard",
                               "qrcode", "chart", "product", "handwriting", "id-document", "map", "art",
                               "plant", "logo", "sign", "device", "medical", "book"));
  EXPECT_THAT(bank.background_prompts,
              ElementsAre("a screenshot of a software user interface", "a scanned page of a printed document",
                          "an abstract pattern or texture", "a plain colored background"));

  // Prompt rows: category prompts, then tag prompts, then background prompts. Spot-check wording
  // at the seams, where a typo would silently invalidate the compiled-in prompt embeddings.
  std::vector<std::string> rows;
  // Appending in the order of the lists gives each prompt its row number, so reordering categories
  // or tags moves rows even when no wording changes.
  for (const Category& c : t.categories) rows.insert(rows.end(), c.clip_prompts.begin(), c.clip_prompts.end());
  for (const ImageTag& tag : bank.tags) rows.insert(rows.end(), tag.prompts.begin(), tag.prompts.end());
  rows.insert(rows.end(), bank.background_prompts.begin(), bank.background_prompts.end());
  // 23 category prompts, 33 tag prompts and 4 background prompts. They fill rows 0 to 22, 23 to 55
  // and 56 to 59.
  ASSERT_EQ(rows.size(), 60u);
  EXPECT_EQ(rows[0], "a screenshot of a computer screen");
  // The last of the photo prompts: screenshot takes rows 0 to 4 and photo 5 to 10. The same
  // wording comes back as a tag prompt in row 25, so equal prompts keep separate rows.
  EXPECT_EQ(rows[10], "a photo of an animal");
  EXPECT_EQ(rows[21], "a meme image with large caption text");
  EXPECT_EQ(rows[22], "a funny image with white impact-font text on top and bottom");
  EXPECT_EQ(rows[23], "a photo of a person or group of people");
  EXPECT_EQ(rows[25], "a photo of an animal");
  EXPECT_EQ(rows[32], "an image showing a QR code");
  EXPECT_EQ(rows[35], "a catalog product shot on a plain studio background");
  EXPECT_EQ(rows[38], "a photo of an identity card, passport, or driver's license");
  EXPECT_EQ(rows[54], "a photo of a book cover");
  EXPECT_EQ(rows[55], "an open book or printed book pages");
  EXPECT_EQ(rows[56], "a screenshot of a software user interface");
}

// The asset's own layout: text, file and catch-all categories carry a `prototypes` key and no
// `clip_prompts` key; image categories the reverse; every category has `kelvo_tags`.
TEST(BuiltinTaxonomy, AssetKeysPerModality) {
  // Reads the asset as plain JSON and not through parse_taxonomy, because a parsed Category has an
  // empty list both for an absent key and for an empty one, and this test has to tell them apart.
  Result<json::Value> doc = json::parse(assets::kTaxonomyJson);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  const json::Value* cats = doc->find("categories");
  ASSERT_NE(cats, nullptr);
  for (const json::Value& c : cats->as_array()) {
    const std::string& id = c.find("id")->as_string();
    const bool image = c.find("modality")->as_string() == "image";
    EXPECT_NE(c.find("kelvo_tags"), nullptr) << id;
    // Comparing two booleans checks both directions at once: the key has to be there for image
    // categories and must be absent for the others.
    EXPECT_EQ(c.find("clip_prompts") != nullptr, image) << id;
    EXPECT_EQ(c.find("prototypes") != nullptr, !image) << id;
  }
}

// ---------------------------------------------------------------------------------------------
// Loading from the model cache directory.

class LoadTaxonomy : public ::testing::Test {
 protected:
  // TempDir leaves its path empty when the folder could not be made. A fatal failure in SetUp
  // keeps the test body from running; otherwise file() would be a relative path, and the tests
  // would write and delete in the working directory.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  fs::path file() const { return dir_ / "taxonomy.json"; }
  // Truncates what is there, so each row of a table fully replaces the document of the row before.
  void write(const std::string& bytes) const { test_support::write_file(file(), bytes); }
  // Loads and returns the taxonomy, putting whatever went to standard error into `err`.
  Taxonomy load(std::string& err) const {
    ::testing::internal::CaptureStderr();
    // Only this call runs between starting and ending the capture, so `err` holds the loader's own
    // output and nothing from the test.
    Taxonomy t = load_taxonomy(dir_);
    err = ::testing::internal::GetCapturedStderr();
    return t;
  }

  test_support::TempDir tmp_;
  // Initialised from `tmp_`, so it has to stay declared after it: members are initialised in order
  // of declaration.
  fs::path dir_ = tmp_.path();
};

// Enough to tell the results apart here, since the custom documents of these tests carry version
// "1" or "9".
bool is_builtin(const Taxonomy& t) { return t.version == "1.2" && t.categories.size() == 24; }

// When no text can be obtained from the path, the loader falls back without a word. Text that is
// not valid UTF-8 belongs to this group, unlike well-encoded text that fails to parse, which
// brings a warning.
TEST_F(LoadTaxonomy, UnreadableFileGivesBuiltInSilently) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  // The fifo has no writer, and an ordinary blocking open for reading would wait for one, so a
  // loader that opened it that way would hang the test instead of failing it.
  const std::vector<Case> cases = {
      {"absent", [](const fs::path&) {}},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"invalid utf-8",
       [](const fs::path& p) { test_support::write_file(p, "{\"version\":\"\xC3\x28\",\"categories\":[]}"); }},
      {"surrogate code point in utf-8",
       [](const fs::path& p) { test_support::write_file(p, "{\"version\":\"\xED\xA0\x80\",\"categories\":[]}"); }},
      // A valid document followed by a hole past the read bound: refused by its size, unread.
      {"over the size bound",
       [](const fs::path& p) {
         // This text would parse on its own, so if it were read despite the size, the result would
         // show version "9" or a warning would appear.
         test_support::write_file(p, "{\"version\":\"9\",\"categories\":[]}");
         // Growing the file adds zero bytes without writing them, which makes it exactly one byte
         // larger than the limit at little cost in disk space.
         fs::resize_file(p, kMaxCacheDocumentBytes + 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row before may have left a directory or a fifo under this name. remove_all copes with
    // those, and with nothing being there.
    fs::remove_all(file());
    c.make(file());
    std::string err;
    Taxonomy t = load(err);
    EXPECT_TRUE(is_builtin(t));
    EXPECT_EQ(err, "");
  }
}

// The custom file is used alone and not merged: one category remains in place of the built-in 24,
// and the built-in tag bank does not show through.
TEST_F(LoadTaxonomy, ValidCustomFileReplacesBuiltIn) {
  write(R"({"version":"9","categories":[{"id":"only","modality":"any","threshold":0.5}]})");
  std::string err;
  Taxonomy t = load(err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(t.version, "9");
  ASSERT_EQ(t.categories.size(), 1u);
  EXPECT_EQ(t.categories[0].id, "only");
  EXPECT_FALSE(t.image_tags.has_value());
}

TEST_F(LoadTaxonomy, InvalidFileWarnsWithPathAndMessageAndGivesBuiltIn) {
  struct Case {
    const char* name;
    // A std::string, since one row is put together at run time from nested_arrays.
    std::string bytes;
    const char* message;
  };
  // In the third row the first category is valid, yet nothing of the file is kept once the second
  // fails. In the last, 39 characters come before the arrays and the 127th bracket opens level
  // 128, giving column 39 + 127 = 166.
  const std::vector<Case> cases = {
      {"missing categories", R"({"version":"1"})", "missing field `categories` at line 1 column 15"},
      {"byte order mark", "\xEF\xBB\xBF{\"version\":\"1\",\"categories\":[]}", "expected value at line 1 column 1"},
      {"one bad category discards the file",
       R"({"version":"1","categories":[{"id":"a","modality":"text","threshold":0.5},)"
       R"({"id":"b","modality":"Text","threshold":0.5}]})",
       "unknown variant `Text`, expected one of `text`, `image`, `file`, `any` at line 1 column 101"},
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
      {"a 128th level inside a foreign key",
       R"({"version":"1","categories":[],"extra":)" + nested_arrays(127) + "}",
       "recursion limit exceeded at line 1 column 166"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.bytes);
    std::string err;
    Taxonomy t = load(err);
    EXPECT_TRUE(is_builtin(t));
    // Compares all of standard error, so exactly one warning line is allowed, with the full path
    // and the parser's message unchanged.
    EXPECT_EQ(err, "warning: ignoring invalid " + file().string() + ": " + c.message + "\n");
  }
}

}  // namespace taxonomy_test
}  // namespace vesk
