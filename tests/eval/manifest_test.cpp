// Reading corpus manifests: both written forms, defaults, and the exact reading errors.
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "eval/manifest.h"

namespace vesk::eval {
namespace manifest_test {

// Feeds manifest texts to parse_manifest and checks either the resulting items or the exact error
// message. Hand-written texts come first: the two written forms must give equal items, sparse ones
// must be accepted, and a table pairs broken texts with their messages. The committed corpus
// manifest is then read, and its entries are checked against the disk and a list of category ids,
// which the parser does not do itself. Last, a valid text is damaged at random to see that
// failures still carry a position. The tests share no state, so their order does not matter.
TEST(Manifest, ObjectAndArrayFormsReadAlike) {
  // Key order differs between the items, and labels, kelvo_tags and note are each left out
  // somewhere, so defaults and order independence are both covered. The unknown keys comment and
  // version must be skipped, nested values included.
  const char* object_form = R"({
  "items": [
    {"path": "keys/cloud-key.txt", "kind": "file",
     "gold": {"primary": "api_key", "any_of": ["secret_other"], "kelvo_tags": ["secret"]},
     "note": "a credential in a text file"},
    {"path": "shots/grocery-till.png", "kind": "image",
     "gold": {"kelvo_tags": ["receipt"], "primary": "receipt", "any_of": ["document_scan"]}},
    {"gold": {"primary": "note_prose", "any_of": ["chat_message", "email_body"],
              "labels": ["pii_present"]},
     "kind": "string", "path": "snippets/contact.txt", "comment": {"x": [1, {"y": null}]}}
  ],
  "version": 3
})";
  // Position stands for the key here: the outer brackets are the manifest and the inner ones its
  // single element, the items. An empty list has to hold the place of labels when kelvo_tags
  // follows, as in the first two entries, while trailing elements may be dropped, as in the third.
  const char* array_form = R"([[
    ["keys/cloud-key.txt", "file", ["api_key", ["secret_other"], [], ["secret"]],
     "a credential in a text file"],
    ["shots/grocery-till.png", "image", ["receipt", ["document_scan"], [], ["receipt"]]],
    ["snippets/contact.txt", "string",
     ["note_prose", ["chat_message", "email_body"], ["pii_present"]]]
  ]])";
  const std::vector<ManifestItem> expected = {
      {"keys/cloud-key.txt", "file", {"api_key", {"secret_other"}, {}, {"secret"}},
       "a credential in a text file"},
      {"shots/grocery-till.png", "image", {"receipt", {"document_scan"}, {}, {"receipt"}}, ""},
      {"snippets/contact.txt", "string",
       {"note_prose", {"chat_message", "email_body"}, {"pii_present"}, {}}, ""},
  };
  for (const char* text : {object_form, array_form}) {
    auto m = parse_manifest(text);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->items, expected) << text;
  }
}

TEST(Manifest, AcceptsWhatTheRunDecidesLater) {
  // Empty lists and strings, unknown kinds and a one-element gold are all well-formed.
  auto m = parse_manifest(R"({"items":[{"path":"","kind":"auto","gold":["receipt"]}]})");
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->items.size(), 1u);
  // The single element of the gold array fills primary; the three lists and the note that were not
  // written come out empty.
  EXPECT_EQ(m->items[0], (ManifestItem{"", "auto", {"receipt", {}, {}, {}}, ""}));

  // Object form, array form, and an object with spaces, tabs and line ends around its tokens: a
  // manifest without items is valid in each.
  for (const char* empty : {R"({"items":[]})", "[[]]", " \r\n\t{\"items\" : [ ] } \n"}) {
    auto e = parse_manifest(empty);
    ASSERT_TRUE(e) << empty << ": " << e.error();
    EXPECT_TRUE(e->items.empty()) << empty;
  }
}

TEST(Manifest, ReadingErrors) {
  struct Case {
    std::string text;
    const char* message;
  };
  // The position tells how far the reader had got, not where the value starts. For null the value
  // begins at column 10 but the message says 13, its last letter; for the map it says 9, because a
  // map is refused before its brace is consumed. A duplicate is noticed once the key has been
  // read, so the second items is reported at its closing quote, column 19.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {"\xEF\xBB\xBF{\"items\":[]}", "expected value at line 1 column 1"},
      {"{}", "missing field `items` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct Manifest with 1 element at line 1 column 2"},
      {"[[],[]]", "trailing characters at line 1 column 5"},
      {"7", "invalid type: integer `7`, expected struct Manifest at line 1 column 1"},
      {R"({"items":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {R"({"items":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"items":[],"items":[]})", "duplicate field `items` at line 1 column 19"},
      {R"({"items":[]} x)", "trailing characters at line 1 column 14"},
      {R"({"items":[]})" "\n{}", "trailing characters at line 2 column 1"},
      {R"({"items":[],})", "trailing comma at line 1 column 13"},
      {R"({"items":[)", "EOF while parsing a list at line 1 column 10"},
      // Items: missing fields are found at the item's closing brace, in declaration order.
      {R"({"items":[{"path":"a","kind":"file"}]})",
       "missing field `gold` at line 1 column 36"},
      {R"({"items":[{"kind":"file"}]})", "missing field `path` at line 1 column 25"},
      {R"({"items":[{"Path":"a","kind":"file","gold":["x"]}]})",
       "missing field `path` at line 1 column 49"},
      {"{\n  \"items\": [\n    {\"path\": \"a\", \"kind\": \"file\"}\n  ]\n}",
       "missing field `gold` at line 3 column 33"},
      {R"({"items":[{"path":"a","kind":"file","gold":["x"],"note":null}]})",
       "invalid type: null, expected a string at line 1 column 60"},
      {R"({"items":[{"path":1,"kind":"file","gold":["x"]}]})",
       "invalid type: integer `1`, expected a string at line 1 column 19"},
      {R"({"items":[{"path":"a","path":"b"}]})",
       "duplicate field `path` at line 1 column 28"},
      // Items and gold answers in array form.
      {R"({"items":[["a","file",7]]})",
       "invalid type: integer `7`, expected struct Gold at line 1 column 23"},
      {R"({"items":[["a","file","receipt"]]})",
       "invalid type: string \"receipt\", expected struct Gold at line 1 column 31"},
      {R"({"items":[["a","file",["x"],"",1]]})", "trailing characters at line 1 column 32"},
      {R"({"items":[["a","file"]]})",
       "invalid length 2, expected struct ManifestItem with 4 elements at line 1 column 22"},
      {R"({"items":[["a","file",[]]]})",
       "invalid length 0, expected struct Gold with 4 elements at line 1 column 24"},
      {R"({"items":[["a","file",["x",[3]]]]})",
       "invalid type: integer `3`, expected a string at line 1 column 29"},
      {R"({"items":[["a","file",["x",[],[],[],[]]]]})", "trailing characters at line 1 column 37"},
      {R"({"items":[["a","file",{"primary":"x","labels":"pii_present"}]]})",
       "invalid type: string \"pii_present\", expected a sequence at line 1 column 59"},
      {R"({"items":[["a","file",{"primary":"x","any_of":[1.5]}]]})",
       "invalid type: floating point `1.5`, expected a string at line 1 column 50"},
      {R"({"items":[["a","file",{"primary":true}]]})",
       "invalid type: boolean `true`, expected a string at line 1 column 37"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.text);
    // A text that parses after all ends the test, as there is no error to compare; a wrong message
    // is recorded and the loop goes on.
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error(), c.message) << c.text;
  }
}

}  // namespace manifest_test
}  // namespace vesk::eval

namespace vesk::eval {
namespace manifest_test {

// The committed corpus: its manifest reads, every item names an existing file, every kind is
// one the run accepts and every gold category is a built-in category id.
TEST(Manifest, CommittedCorpusIsConsistent) {
  // The closing slash lets item paths be appended to dir as plain strings below.
  const std::string dir =
      (std::filesystem::path(VESK_TEST_DATA).parent_path() / "corpus").string() + "/";
  // If the file cannot be opened, the text stays empty and parse_manifest fails with its
  // end-of-input message, which the assertion prints.
  std::ifstream in(dir + "manifest.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto m = parse_manifest(ss.str());
  ASSERT_TRUE(m) << m.error();
  // A lower bound rather than an exact count lets the corpus grow without touching this test.
  EXPECT_GE(m->items.size(), 50u);
  // This is a copy of the ids, so a corpus item with a new gold category needs that id added here
  // too. Labels and kelvo_tags are not checked.
  const std::set<std::string> categories = {
      "api_key", "secret_other", "url", "tracking_number", "otp_code", "address",
      "todo_list", "email_body", "chat_message", "code", "log_line", "note_prose",
      "structured_data", "screenshot", "photo", "document_scan", "receipt", "diagram",
      "meme", "file_pdf", "file_office", "file_archive", "file_binary", "unsorted"};
  for (const auto& item : m->items) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir + item.path)) << item.path;
    EXPECT_TRUE(item.kind == "string" || item.kind == "file" || item.kind == "image") << item.path;
    EXPECT_TRUE(categories.count(item.gold.primary)) << item.path;
    for (const auto& id : item.gold.any_of) EXPECT_TRUE(categories.count(id)) << item.path;
  }
}

}  // namespace manifest_test
}  // namespace vesk::eval

namespace vesk::eval {
namespace manifest_test {

// Damaged manifests (bytes flipped, cut, duplicated) give a manifest or a positioned message.
TEST(Manifest, DamagedDocumentsNeverCrash) {
  // One item is in object form and the other in array form, so the damage reaches both ways of
  // reading.
  const std::string good =
      R"({"items":[{"path":"a.txt","kind":"string","gold":{"primary":"url","any_of":["code"],)"
      R"("labels":[],"kelvo_tags":["url"]},"note":"n"},["b","file",["x",[],[],[]],""]]})";
  // The undamaged text must parse first; otherwise the rounds would start from an error and
  // exercise little of the reader.
  ASSERT_TRUE(parse_manifest(good));
  // The fixed seed makes a failing round come up again when the same build is rerun.
  std::mt19937 rng(42);
  // Mostly characters that mean something in JSON: brackets, quotes, the escape sign, digits and
  // the letters of true, false and null. The last two are a raw control character and a byte that
  // cannot occur in UTF-8.
  const std::string alphabet = "{}[],:\"\\ 0123456789.-eEtrufalsn\x01\xff";
  for (int round = 0; round < 3000; ++round) {
    std::string text = good;
    int edits = 1 + static_cast<int>(rng() % 4);
    // An earlier cut can empty the text, and the remainder by a size of zero below would be
    // undefined, so editing stops there.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: text.erase(at, 1 + rng() % 8); break;
        // substr returns a copy, so inserting a piece of the text into itself is well defined.
        // Both it and erase stop at the end of the text when the drawn length runs past it.
        case 2: text.insert(at, text.substr(rng() % text.size(), 1 + rng() % 12)); break;
        // at is below the current size, so this cuts the text, down to nothing when at is 0.
        default: text.resize(at); break;
      }
    }
    auto m = parse_manifest(text);
    // Some damage leaves a valid manifest, so success is accepted as well; a failure has to name
    // its line.
    if (!m) {
      EXPECT_NE(m.error().find(" at line "), std::string::npos) << text << "\n" << m.error();
    }
  }
}

}  // namespace manifest_test
}  // namespace vesk::eval
