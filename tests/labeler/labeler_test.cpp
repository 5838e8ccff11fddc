// The labeler: prompts, the reply's first JSON object, tag and title clean-up, the text cut, and
// labeling texts and images on the tiny scripted model set (prefix reuse, blank texts, replies
// without JSON, a missing vision encoder).
#include "labeler/labeler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "labeler/labeler_test_support.h"
#include "models/model_test_support.h"
#include "onnx/onnx_test_support.h"

namespace vesk::labeler {
namespace labeler_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test_support::LabelerFiles;
using test_support::TempDir;
namespace fs = std::filesystem;

// Checks labeling from the pure text steps up to whole calls on a loaded model set. The
// free-standing tests feed fixed strings to the object finder, the title and tag clean-up, the
// text cut and the prompts. The fixture tests load a Labeler, send it texts or images and look at
// the stored prefix of each item kind between calls. Calls within such a test share that Labeler,
// so their order matters: an early call stores the prefix that later ones are checked against.
std::optional<std::string> object_text(std::string_view reply) {
  auto v = first_json_object(reply);
  if (!v) return std::nullopt;
  // The compact text does not keep the reply's key order: a reply with title before tags is
  // expected back with tags first.
  return json::to_json_compact(*v);
}

TEST(FirstJsonObject, ScansToTheMatchingBrace) {
  struct Case {
    std::string reply;
    std::optional<std::string> object;
  };
  // Braces inside strings must not count towards the match. In the row with the escaped quote, the
  // string runs on past \" and so the } after it is still text; the object ends only at the last
  // brace. An object that never closes gives nothing, and a closer before the first opener is
  // skipped.
  const Case cases[] = {
      {"Sure! {\"title\": \"x\"} hope that helps {\"title\": \"y\"}", R"({"title":"x"})"},
      {"{\"a\": {\"b\": {}}, \"c\": 1}", R"({"a":{"b":{}},"c":1})"},
      {R"({"title": "a } and { b", "tags": ["}{"]})", R"({"tags":["}{"],"title":"a } and { b"})"},
      {R"({"title": "quote \" and } inside"})", R"({"title":"quote \" and } inside"})"},
      // The first object decides: it is not JSON, so nothing, though a valid one follows.
      {"{title: x} {\"title\": \"y\"}", std::nullopt},
      {"no braces at all", std::nullopt},
      {"{\"title\": \"never closed\"", std::nullopt},
      {"{\"title\": \"inside a string }", std::nullopt},
      {"} stray closer first {\"a\": 1}", R"({"a":1})"},
      {"{\"a\": 1,}", std::nullopt},
      {"{\"a\": \"\xFF\"}", "{\"a\":\"\uFFFD\"}"},  // read lossily
      {"", std::nullopt},
      // Strict JSON: a raw line break inside a string, a NaN, a comment or a single-quoted
      // string is no JSON, and no later object is tried.
      {"{\"title\": \"two\nlines\"} {\"a\": 1}", std::nullopt},
      {"{\"a\": NaN}", std::nullopt},
      {"{\"a\": 1 /* c */}", std::nullopt},
      {"{'a': 1}", std::nullopt},
      {"{\"a\": 01}", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(object_text(c.reply), c.object) << c.reply;
}

TEST(FirstJsonObject, HostileRepliesEndWithoutACrash) {
  // Deep nesting: the reader's depth limit refuses it; no recursion without bound.
  std::string deep = std::string(200'000, '{') + std::string(200'000, '}');
  EXPECT_FALSE(first_json_object(deep));
  // This nesting is well-formed JSON with matching brackets, so its depth is the one reason to
  // refuse it.
  std::string deep_array = "{\"a\": " + std::string(200'000, '[') + std::string(200'000, ']') + "}";
  EXPECT_FALSE(first_json_object(deep_array));
  std::string huge = "{\"title\": \"" + std::string(5'000'000, 'x') + "\"}";
  // Size alone is no reason to refuse: the title comes through at its full five million
  // characters, with no cap in the scan or the clean-up.
  auto label = parse_open_label(huge);
  ASSERT_TRUE(label);
  EXPECT_EQ(label->title.size(), 5'000'000u);
}

TEST(NormalizeOpenLabel, CleansTags) {
  struct Case {
    std::string json;
    std::vector<std::string> tags;
  };
  // Clean-up comes before the duplicate check: "Machine Learning" becomes "machine-learning", so
  // the later "machine learning" is a repeat. In the same row "data" is banned, "c++" holds
  // characters that are not allowed, 7 is not a string and " " is blank, which leaves two tags.
  // Hyphens may stay inside a tag, but one made only of hyphens is dropped. Tags that are not an
  // array, or a top level that is not an object, give an empty list.
  const Case cases[] = {
      {R"({"tags": ["Machine Learning", "data", "machine learning", "c++", "e-mail", 7, " "]})",
       {"machine-learning", "e-mail"}},
      {R"({"tags": ["a1", "b2", "c3", "d4", "e5", "f6", "g7", "h8", "i9"]})",
       {"a1", "b2", "c3", "d4", "e5", "f6"}},
      // Banned and repeated tags do not use up one of the six places.
      {R"({"tags": ["json", "one", "ONE", "two", "three", "four", "five", "text", "six", "seven"]})",
       {"one", "two", "three", "four", "five", "six"}},
      {R"({"tags": "aws"})", {}},
      {R"({"tags": ["Café", "東京", "Ünïcode Tag", "٣"]})", {"café", "東京", "ünïcode-tag", "٣"}},
      {R"({"tags": ["  padded  ", "tab\tinside", "---", "a--b", "under_score", "dot.ted"]})",
       {"padded", "a--b"}},
      // Full lower-casing adds a combining dot above, which is neither alphabetic nor numeric.
      {R"({"tags": ["İstanbul", "ǅemal"]})", {"ǆemal"}},
      {R"(["aws"])", {}},
  };
  for (const Case& c : cases) {
    auto v = json::parse(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(normalize_open_label(*v).tags, c.tags) << c.json;
  }
}

TEST(NormalizeOpenLabel, Title) {
  // The parse result is dereferenced unchecked, so inputs passed here must be valid JSON. The \n
  // in the raw string below is a JSON escape, not a raw line break.
  auto title = [](std::string_view j) { return normalize_open_label(*json::parse(j)).title; };
  // Only the outer white space goes. The eight words are a request in the prompt, not a limit
  // applied to the reply.
  EXPECT_EQ(title(R"({"title": "  A long title with far more than eight words in it, kept whole \n"})"),
            "A long title with far more than eight words in it, kept whole");
  // A title of the wrong type counts as an absent one: it becomes empty and the label itself still
  // stands.
  EXPECT_EQ(title(R"({"title": 42, "tags": []})"), "");
  EXPECT_EQ(title(R"({})"), "");
  // An empty object is still an object, so it gives a label with no title and no tags; a reply
  // without any object gives no label at all.
  EXPECT_EQ(parse_open_label("{}"), (OpenLabel{"", {}}));
  EXPECT_EQ(parse_open_label("nothing"), std::nullopt);
}

TEST(LabelerText, FirstTwoThousandCharacters) {
  EXPECT_EQ(first_2000_chars(std::string(2000, 'a')), std::string(2000, 'a'));
  EXPECT_EQ(first_2000_chars(std::string(2001, 'a')), std::string(2000, 'a'));
  std::string accents;
  for (int i = 0; i < 2001; ++i) accents += "é";
  // The cut counts characters, not bytes: é takes two bytes in UTF-8, so 2001 of them are 4002
  // bytes and the first 2000 end at byte 4000.
  EXPECT_EQ(first_2000_chars(accents), accents.substr(0, 4000));
  EXPECT_EQ(first_2000_chars(""), "");
}

TEST(LabelerPrompts, FixedTextsAndExamples) {
  for (std::string_view p : {text_system_prompt(), image_system_prompt()}) {
    // Plain ASCII only, line breaks included. The bytes of a multi-byte character fail whether
    // char is signed (below 0) or unsigned (above 0x7F).
    EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](char c) { return c > 0 && c < 0x7F; }));
    EXPECT_NE(p.back(), '\n');
  }
  EXPECT_EQ(image_system_prompt(),
            "You label saved screenshots and photos for a personal search tool.\n\n"
            "Reply with ONLY a JSON object, no other text:\n"
            "{\"title\": \"<max 8 words, what this image shows>\", \"tags\": [\"<exactly 3 "
            "lowercase topic words, all different>\"]}\n\n"
            "Rules:\n"
            "- The title says what the image is of. Be specific about the subject.\n"
            "- Tags are subjects a person would search for, never formats. Use \"coffee\", "
            "\"invoice\", \"mountains\". Never use \"image\", \"photo\", \"picture\", "
            "\"screenshot\".\n"
            "- Never describe a person's identity or appearance.");
  std::string_view text = text_system_prompt();
  // Only the opening is compared word for word; the examples after it are checked by their
  // structure below.
  EXPECT_TRUE(text.starts_with(
      "You label saved clipboard items for a personal search tool.\n\nReply with ONLY a JSON "
      "object, no other text:\n{\"title\": \"<max 8 words, what this item IS>\", \"tags\": "
      "[\"<exactly 3 lowercase topic words, all different>\"]}\n\nRules:\n- The title names the "
      "item. Never copy the item verbatim, never repeat a tag.\n- Tags are subjects a person "
      "would search for, never formats. Use \"aws\", \"billing\", \"recipe\". Never use "
      "\"text\", \"data\", \"json\", \"code\", \"note\".\n- For a config or settings file, say "
      "what it configures, not what its values say.\n\nExample item:\n"));
  // Each example: a blank line, its item (one or two lines), and its reply in the reply format.
  std::vector<std::string> lines;
  // Running up to and including text.size() picks up the last line, which has no newline. For
  // "a\nb" the second find returns npos, the clamp makes nl 3, "b" is stored and at becomes 4,
  // which ends the loop.
  for (size_t at = 0; at <= text.size();) {
    size_t nl = std::min(text.find('\n', at), text.size());
    lines.emplace_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  std::vector<OpenLabel> replies;
  std::vector<size_t> item_lines;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != "Example item:") continue;
    EXPECT_EQ(lines[i - 1], "");
    size_t j = i + 1;
    while (j < lines.size() && lines[j] != "Example reply:") ++j;
    // Fails when the reply marker is missing or is the last line, and so guards the reads of
    // lines[j + 1] below.
    ASSERT_LT(j + 1, lines.size());
    item_lines.push_back(j - i - 1);
    auto label = parse_open_label(lines[j + 1]);
    ASSERT_TRUE(label) << lines[j + 1];
    // The compact form drops exactly five spaces: one after each of the two colons, one between
    // the two members and two between the three tags. An example with another number of tags or
    // other spacing breaks the sum.
    EXPECT_EQ(json::to_json_compact(*json::parse(lines[j + 1])).size() + 5, lines[j + 1].size());
    replies.push_back(*label);
  }
  EXPECT_EQ(lines.back().substr(0, 10), "{\"title\": ");
  EXPECT_THAT(item_lines, ElementsAre(2, 2, 1, 1));
  EXPECT_THAT(replies, ElementsAre(OpenLabel{"AWS access key for us-west-2", {"aws", "credentials", "infrastructure"}},
                                   OpenLabel{"Chat about deploying the login bug fix", {"engineering", "deployment", "bugfix"}},
                                   OpenLabel{"API settings for a travel agent bot", {"api", "configuration", "llm"}},
                                   OpenLabel{"Cosine similarity helper function", {"math", "vectors", "python"}}));
  EXPECT_NE(text.find("AWS_ACCESS_KEY_ID=AKIA"), std::string_view::npos);
  EXPECT_NE(text.find("\"model\": \"gpt-4\", \"max_tokens\": 2048, \"system\": \"You are a travel agent.\""),
            std::string_view::npos);
}

class LabelerTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::start_test_runtime(); }

  // Every call lays its files into a new numbered folder, so one test can load several model sets
  // side by side. An empty tokenizer path keeps the tiny default tokenizer.
  Labeler load(const std::string& decoder, bool vision = true, fs::path tokenizer = {}) {
    LabelerFiles f;
    f.decoder = decoder;
    if (!tokenizer.empty()) f.tokenizer = tokenizer;
    fs::path dir = tmp_.path() / std::to_string(++count_);
    test_support::lay_labeler_models(dir, f);
    return test_support::value_or_end_test(load_labeler(dir, vision), "load_labeler");
  }

  TempDir tmp_;
  int count_ = 0;
};

TEST_F(LabelerTest, LabelsTextsWithOnePrimedPrefix) {
  Labeler l = load("decoder_reply.onnx", /*vision=*/false);
  EXPECT_EQ(l.max_pixels, 200'704u);
  EXPECT_FALSE(l.stored_prefix(ItemKind::Text));

  // The ideographic space U+3000 counts as blank too, not just ASCII white space.
  auto blank = label_text(l, " \n\t\u3000");
  ASSERT_TRUE(blank) << blank.error();
  // Two layers of result: the outer one says the call did not fail, the inner one is empty because
  // there is no label.
  EXPECT_FALSE(*blank);
  EXPECT_FALSE(l.stored_prefix(ItemKind::Text));  // nothing was run

  auto first = label_text(l, "my first clipboard item");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  // The scripted reply, shown in full by the raw completion below, has the title " Cat " and the
  // tags "Big Cat" and "data": trimming, hyphenating and the ban on "data" give this label.
  EXPECT_EQ(**first, (OpenLabel{"Cat", {"big-cat"}}));
  ASSERT_TRUE(l.stored_prefix(ItemKind::Text));
  EXPECT_EQ(l.stored_prefix(ItemKind::Text)->prefix_text, chat_prefix(text_system_prompt()));
  // The buffer's address tells whether the prefix was stored anew, and the copy in kept tells
  // whether its values were overwritten in place. Layer 0's state is never an empty buffer, so the
  // address means something.
  const uint16_t* primed = l.stored_prefix(ItemKind::Text)->cache[0].data.data();
  const DecoderCache kept = l.stored_prefix(ItemKind::Text)->cache;

  auto second = label_text(l, "another, different item");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(**second, **first);
  EXPECT_EQ(l.stored_prefix(ItemKind::Text)->cache[0].data.data(), primed);  // not primed again
  EXPECT_EQ(l.stored_prefix(ItemKind::Text)->cache[0].data, kept[0].data);

  // Raw completion shares the prefix and does not test for blank texts.
  auto raw = complete_text_raw(l, "   ");
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(raw->completion, "> {\"title\":\" Cat \",\"tags\":[\"Big Cat\",\"data\"]} <");
  // The tiny tokenizer gives each ASCII character its own token, so tokens and bytes agree for
  // this completion.
  EXPECT_EQ(raw->new_tokens, raw->completion.size());
  EXPECT_EQ(l.stored_prefix(ItemKind::Text)->cache[0].data.data(), primed);

  // Without a vision encoder images fail, texts still work.
  auto image = label_image(l, Image(64, 64));
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "vision tower not loaded");
  EXPECT_FALSE(l.stored_prefix(ItemKind::Image));
  EXPECT_TRUE(label_text(l, "still fine"));
}

// With the real vocabulary, an item starting with blank lines merges with the prompt's newline:
// that item runs without a prefix, and the next item primes it.
TEST_F(LabelerTest, PrimesAgainWhileThePrefixDoesNotSplitCleanly) {
  fs::path tok = tmp_.path() / "qwen3.json";
  ASSERT_TRUE(test_support::write_file(tok, test_support::qwen3_tokenizer_with_labeler_ids()));
  Labeler l = load("decoder_stop.onnx", false, tok);
  auto first = label_text(l, "\n\nstarts with blank lines");
  ASSERT_TRUE(first) << first.error();
  // The stop script ends before any token, so the completion is empty and holds no object: success
  // without a label.
  EXPECT_FALSE(*first);
  EXPECT_FALSE(l.stored_prefix(ItemKind::Text));
  // The raw call is used here because its result reports how many prompt tokens were run.
  auto raw = complete_text_raw(l, "\n\nagain");
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_GT(raw->prompt_tokens, 300u);  // the whole prompt ran
  EXPECT_FALSE(l.stored_prefix(ItemKind::Text));
  auto second = complete_text_raw(l, "plain words");
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(l.stored_prefix(ItemKind::Text));
  // What is left is the item, the end of the user turn and the fixed opening of the assistant
  // turn.
  EXPECT_LT(second->prompt_tokens, 20u);  // only the rest after the prefix
}

TEST_F(LabelerTest, LabelsImagesThroughTheVisionEncoder) {
  Labeler l = load("decoder_reply.onnx");
  auto label = label_image(l, Image(300, 200));
  ASSERT_TRUE(label) << label.error();
  ASSERT_TRUE(*label);
  EXPECT_EQ((*label)->title, "Cat");
  ASSERT_TRUE(l.stored_prefix(ItemKind::Image));
  // The stored prefix ends before the image placeholders, so images that need different numbers of
  // them can share it.
  EXPECT_EQ(l.stored_prefix(ItemKind::Image)->prefix_text, chat_prefix(image_system_prompt()));
  // Prefixes are kept per item kind: labeling an image leaves the text one unset.
  EXPECT_FALSE(l.stored_prefix(ItemKind::Text));
  // A second, very different image reuses the prefix with its own features.
  EXPECT_TRUE(label_image(l, Image(1, 20'000)));
}

TEST_F(LabelerTest, RepliesWithoutAnObjectAndBrokenText) {
  Labeler prose = load("decoder_prose.onnx");
  auto none = label_text(prose, "hello");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  Labeler bad = load("decoder_badutf8.onnx");
  auto label = label_text(bad, "hello");
  ASSERT_TRUE(label) << label.error();
  ASSERT_TRUE(*label);
  // The invalid byte in the reply is read as U+FFFD, and the rest of the object is kept.
  EXPECT_EQ((*label)->title, "caf\uFFFD");
  EXPECT_THAT((*label)->tags, ElementsAre("ok"));

  Labeler broken = load("decoder_rank2.onnx");
  auto err = label_text(broken, "hello");
  // Here the outer result fails, unlike the prose reply above, where the model ran properly and
  // merely gave no object.
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), "unexpected logits shape [1, 248070]");
  // The failed call primed the prefix before generating; it stays stored.
  EXPECT_TRUE(broken.stored_prefix(ItemKind::Text));
}

}  // namespace labeler_test
}  // namespace vesk::labeler
