/*
 * Pins the exact JSON text that the record writers produce, in both the compact and the pretty
 * layout. Two builders supply the data: a bare record and one with its optional members filled in.
 * The first tests compare whole documents, so a change in member order, spacing or number format
 * fails them. Later tests start from the bare record, change one or two members and check just
 * that part of the compact output. The last ones drive json::Writer directly through the member
 * helpers, which need an object already open.
 */
#include "record/record.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace vesk {
namespace record_test {

// JSON has no spelling for NaN or the infinities, so the tests expect null wherever these values
// are written.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// An item with no votes and nothing optional: every omission rule applies.
ClassificationRecord minimal_record() {
  // Members not set here keep their defaults. The expected documents leave out mime, label_tags,
  // extracted_text and caption, yet still show labels, kelvo_tags, preview, entities, embeddings
  // and model_versions as empty values.
  ClassificationRecord r;
  r.item_id = "blake3:af13";
  r.source_kind = SourceKind::String;
  r.category = CategoryDecision{"unsorted", {}, 0.0f, true};
  r.provenance = {{Stage::CFusion, "no_votes", 0.0f}};
  // The timestamp is written as given: four fractional digits here and none in the full record
  // both come out unchanged.
  r.created_at = "2026-12-14T18:44:03.1234Z";
  return r;
}

// Every optional member present; texts that need escaping; floats in every form.
ClassificationRecord full_record() {
  ClassificationRecord r;
  r.item_id = "blake3:00ff";
  r.source_kind = SourceKind::File;
  r.mime = "application/pdf";
  // The scores are listed out of key order on purpose: the output must have code, receipt, url.
  // The model_versions below check the same, with ocr given before emb.
  r.category = CategoryDecision{"receipt", {{"url", 1.0f}, {"code", 0.25f}, {"receipt", 0.9f}},
                                0.125f, false};
  r.labels = {"pii_present"};
  r.kelvo_tags = {"receipt", "finance"};
  r.label_tags = {"groceries"};
  r.extracted_text = "Total:\t12 \"EUR\" caf\xc3\xa9\x1b\x7f/\\";
  r.caption = "Shop receipt";
  r.preview = "Total";
  r.entities = {{EntityType::Email, 3, 17, "a•••@•••.com"},
                {EntityType::Secret, 20, 40, "sk-l•••• [openai]"}};
  // The four floats cover a negative exponent, a positive exponent, a small value still written in
  // plain decimals, and NaN. The second chunk is empty and must stay in the list as [].
  r.embeddings.text = EmbeddingEntry{"emb-v1", 4, "vec:ab",
                                     std::vector<float>{1e-7f, 2e13f, 0.000001f, kNaN},
                                     std::vector<std::vector<float>>{{0.5f}, {}}};
  // With nullopt for both vector and chunks, neither key is written; the entry ends after ref.
  r.embeddings.image = EmbeddingEntry{"img-v1", 2, "vec:cd", std::nullopt, std::nullopt};
  r.provenance = {{Stage::AFile, "magic:pdf:fallback", 0.35f},
                  {Stage::BText, "centroid:receipt", 1.0f},
                  {Stage::CFusion, "extra_tag:finance", 0.0f}};
  r.model_versions = {{"ocr", "ppocr-v4"}, {"emb", "emb-v1"}};
  // The order is stage_a, extract, ocr, stage_b, enrichment, total. The zeros for ocr and
  // enrichment make those two keys disappear from the output.
  r.timing_ms = TimingMs{3, 12, 0, 40, 0, 61};
  r.created_at = "2026-12-14T18:44:03Z";
  return r;
}

TEST(RecordJson, MinimalCompact) {
  EXPECT_EQ(write_record_json(minimal_record()),
            R"({"item_id":"blake3:af13","schema_version":"vesk/0.1","source_kind":"string",)"
            R"("category":{"primary":"unsorted","scores":{},"confidence":0.0,"needs_review":true},)"
            R"("labels":[],"kelvo_tags":[],"preview":"","entities":[],"embeddings":{},)"
            R"("provenance":[{"stage":"C-fusion","signal":"no_votes","score":0.0}],)"
            R"("model_versions":{},"timing_ms":{"stage_a":0,"total":0},)"
            R"("created_at":"2026-12-14T18:44:03.1234Z"})");
}

TEST(RecordJson, MinimalPretty) {
  EXPECT_EQ(write_record_json_pretty(minimal_record()), R"({
  "item_id": "blake3:af13",
  "schema_version": "vesk/0.1",
  "source_kind": "string",
  "category": {
    "primary": "unsorted",
    "scores": {},
    "confidence": 0.0,
    "needs_review": true
  },
  "labels": [],
  "kelvo_tags": [],
  "preview": "",
  "entities": [],
  "embeddings": {},
  "provenance": [
    {
      "stage": "C-fusion",
      "signal": "no_votes",
      "score": 0.0
    }
  ],
  "model_versions": {},
  "timing_ms": {
    "stage_a": 0,
    "total": 0
  },
  "created_at": "2026-12-14T18:44:03.1234Z"
})");
}

// The expected text leaves its raw literal for "\x7f", because a raw string would hold the four
// characters of the escape instead of the single byte. Adjacent literals are then joined into one.
TEST(RecordJson, FullCompact) {
  EXPECT_EQ(write_record_json(full_record()),
            R"({"item_id":"blake3:00ff","schema_version":"vesk/0.1","source_kind":"file",)"
            R"("mime":"application/pdf",)"
            R"("category":{"primary":"receipt","scores":{"code":0.25,"receipt":0.9,"url":1.0},)"
            R"("confidence":0.125,"needs_review":false},)"
            R"("labels":["pii_present"],"kelvo_tags":["receipt","finance"],)"
            R"("label_tags":["groceries"],)"
            R"("extracted_text":"Total:\t12 \"EUR\" café\u001b)"
            "\x7f"
            R"(/\\","caption":"Shop receipt","preview":"Total",)"
            R"("entities":[{"type":"EMAIL","span":[3,17],"value_masked":"a•••@•••.com"},)"
            R"({"type":"SECRET","span":[20,40],"value_masked":"sk-l•••• [openai]"}],)"
            R"("embeddings":{"text":{"model":"emb-v1","dim":4,"ref":"vec:ab",)"
            R"("vector":[1e-7,2e+13,0.000001,null],"chunks":[[0.5],[]]},)"
            R"("image":{"model":"img-v1","dim":2,"ref":"vec:cd"}},)"
            R"("provenance":[{"stage":"A-file","signal":"magic:pdf:fallback","score":0.35},)"
            R"({"stage":"B-text","signal":"centroid:receipt","score":1.0},)"
            R"({"stage":"C-fusion","signal":"extra_tag:finance","score":0.0}],)"
            R"("model_versions":{"emb":"emb-v1","ocr":"ppocr-v4"},)"
            R"("timing_ms":{"stage_a":3,"extract":12,"stage_b":40,"total":61},)"
            R"("created_at":"2026-12-14T18:44:03Z"})");
}

// Pretty output indents by two spaces and puts even the two numbers of a span on their own lines,
// but an empty array stays on one line as []. No newline follows the last brace.
TEST(RecordJson, FullPretty) {
  EXPECT_EQ(write_record_json_pretty(full_record()), R"({
  "item_id": "blake3:00ff",
  "schema_version": "vesk/0.1",
  "source_kind": "file",
  "mime": "application/pdf",
  "category": {
    "primary": "receipt",
    "scores": {
      "code": 0.25,
      "receipt": 0.9,
      "url": 1.0
    },
    "confidence": 0.125,
    "needs_review": false
  },
  "labels": [
    "pii_present"
  ],
  "kelvo_tags": [
    "receipt",
    "finance"
  ],
  "label_tags": [
    "groceries"
  ],
  "extracted_text": "Total:\t12 \"EUR\" café\u001b)"
                                                    "\x7f"
                                                    R"(/\\",
  "caption": "Shop receipt",
  "preview": "Total",
  "entities": [
    {
      "type": "EMAIL",
      "span": [
        3,
        17
      ],
      "value_masked": "a•••@•••.com"
    },
    {
      "type": "SECRET",
      "span": [
        20,
        40
      ],
      "value_masked": "sk-l•••• [openai]"
    }
  ],
  "embeddings": {
    "text": {
      "model": "emb-v1",
      "dim": 4,
      "ref": "vec:ab",
      "vector": [
        1e-7,
        2e+13,
        0.000001,
        null
      ],
      "chunks": [
        [
          0.5
        ],
        []
      ]
    },
    "image": {
      "model": "img-v1",
      "dim": 2,
      "ref": "vec:cd"
    }
  },
  "provenance": [
    {
      "stage": "A-file",
      "signal": "magic:pdf:fallback",
      "score": 0.35
    },
    {
      "stage": "B-text",
      "signal": "centroid:receipt",
      "score": 1.0
    },
    {
      "stage": "C-fusion",
      "signal": "extra_tag:finance",
      "score": 0.0
    }
  ],
  "model_versions": {
    "emb": "emb-v1",
    "ocr": "ppocr-v4"
  },
  "timing_ms": {
    "stage_a": 3,
    "extract": 12,
    "stage_b": 40,
    "total": 61
  },
  "created_at": "2026-12-14T18:44:03Z"
})");
}

// The text between `"key":` and the next `,"` that closes the member (compact layout only).
std::string compact_member(const std::string& doc, const std::string& key) {
  const std::string open = "\"" + key + "\":";
  size_t at = doc.find(open);
  // Without this check, npos plus the key's length would wrap to a small offset and return
  // unrelated text from near the start of the document.
  if (at == std::string::npos) return "<absent>";
  // The result runs to the end of the document, not just to the end of the member, so callers must
  // include what follows in their expected text.
  return doc.substr(at + open.size());
}

TEST(RecordJson, TimingKeepsOrderAndDropsZeroMiddleFields) {
  struct Case {
    TimingMs t;
    const char* json;
  };
  // In the second case extract and stage_b are dropped as zero, while stage_a is written although
  // it is also 0. The third case holds the largest 64-bit unsigned value, which must keep all its
  // digits; its total of 10 shows that the total is written as given, not summed.
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 15}, R"({"stage_a":1,"extract":2,"ocr":3,"stage_b":4,"enrichment":5,"total":15})"},
      {{0, 0, 7, 0, 9, 16}, R"({"stage_a":0,"ocr":7,"enrichment":9,"total":16})"},
      {{18446744073709551615u, 0, 0, 0, 0, 10},
       R"({"stage_a":18446744073709551615,"total":10})"},
  };
  for (const Case& c : cases) {
    ClassificationRecord r = minimal_record();
    r.timing_ms = c.t;
    // The appended tail also proves that created_at comes directly after timing_ms and closes the
    // document.
    EXPECT_EQ(compact_member(write_record_json(r), "timing_ms"),
              std::string(c.json) + R"(,"created_at":"2026-12-14T18:44:03.1234Z"})");
  }
}

TEST(RecordJson, EmbeddingsWithOnlyAnImage) {
  ClassificationRecord r = minimal_record();
  // A vector that is present but empty is written as [], unlike nullopt, which drops the key. The
  // dim of 1 comes from its own field, not from the vector's length.
  r.embeddings.image = EmbeddingEntry{"img", 1, "vec:00", std::vector<float>{}, std::nullopt};
  std::string doc = write_record_json(r);
  EXPECT_NE(doc.find(R"("embeddings":{"image":{"model":"img","dim":1,"ref":"vec:00","vector":[]}},)"),
            std::string::npos)
      << doc;
}

TEST(RecordJson, FloatFormsInScoresAndConfidence) {
  struct Case {
    float value;
    const char* json;
  };
  // Whole numbers keep a ".0", negative zero keeps its sign, and 0.9f is written with the shortest
  // float digits, not as 0.899999976. Plain notation still holds at 1e12, and the exponent form
  // starts by 1e13.
  const Case cases[] = {{0.0f, "0.0"},        {-0.0f, "-0.0"},   {1.0f, "1.0"},
                        {250.0f, "250.0"},    {0.001f, "0.001"}, {0.9f, "0.9"},
                        {kNaN, "null"},       {kInf, "null"},    {-kInf, "null"},
                        {1e13f, "1e+13"},     {1e12f, "1000000000000.0"},
                        {1.25e-7f, "1.25e-7"}, {3.4028235e38f, "3.4028235e+38"}};
  for (const Case& c : cases) {
    ClassificationRecord r = minimal_record();
    r.category.scores = {{"x", c.value}};
    r.category.confidence = c.value;
    std::string doc = write_record_json(r);
    // One search string covers both places a float is written, and the trailing needs_review key
    // makes sure that no extra digits follow the number.
    const std::string want = std::string(R"("scores":{"x":)") + c.json + R"(},"confidence":)" +
                             c.json + R"(,"needs_review")";
    EXPECT_NE(doc.find(want), std::string::npos) << c.json << " in " << doc;
  }
}

TEST(RecordJson, ControlCharactersAndKeys) {
  ClassificationRecord r = minimal_record();
  // The explicit length of 10 is needed because the text contains a NUL byte, where a plain C
  // string would end and lose the final z.
  r.preview = std::string("a\x01\x08\x0b\x0c\n\r\x1f\x00z", 10);
  // Map keys need the same escaping as values: the quote in the key and the backslash in the value
  // both gain a backslash.
  r.model_versions = {{"l\"x", "v\\1"}};
  std::string doc = write_record_json(r);
  EXPECT_NE(doc.find(R"("preview":"a\u0001\b\u000b\f\n\r\u001f\u0000z")"), std::string::npos)
      << doc;
  EXPECT_NE(doc.find(R"("model_versions":{"l\"x":"v\\1"})"), std::string::npos) << doc;
}

TEST(EmbeddingEntryJson, MemberWritersInBothLayouts) {
  // The chunks list is present but holds nothing, so it must appear as [] and not be left out.
  const std::optional<EmbeddingEntry> entry =
      EmbeddingEntry{"m", 2, "vec:0", std::vector<float>{0.25f, -0.0f},
                     std::vector<std::vector<float>>{}};
  // These helpers write an absent entry as null under its key, whereas the whole-record writers
  // omit the key.
  const std::optional<EmbeddingEntry> absent;

  json::Writer compact(false);
  compact.begin_object();
  write_embedding_entry_compact(compact, "text", entry);
  write_embedding_entry_compact(compact, "image", absent);
  compact.end_object();
  EXPECT_EQ(compact.take(),
            R"({"text":{"model":"m","dim":2,"ref":"vec:0","vector":[0.25,-0.0],"chunks":[]},)"
            R"("image":null})");

  // The layout is chosen twice, by the writer's constructor flag and by the helper called, and the
  // test keeps the two matched.
  json::Writer pretty(true);
  pretty.begin_object();
  write_embedding_entry_pretty(pretty, "text", entry);
  write_embedding_entry_pretty(pretty, "image", absent);
  pretty.end_object();
  EXPECT_EQ(pretty.take(), R"({
  "text": {
    "model": "m",
    "dim": 2,
    "ref": "vec:0",
    "vector": [
      0.25,
      -0.0
    ],
    "chunks": []
  },
  "image": null
})");
}

TEST(StringListField, WritesEmptyAndFilledLists) {
  json::Writer w(false);
  w.begin_object();
  // An empty list still writes its key with [], so a member that should vanish when empty must be
  // skipped by the caller.
  write_string_list_field(w, "a", {});
  write_string_list_field(w, "b", {"x", "y\tz"});
  w.end_object();
  EXPECT_EQ(w.take(), R"({"a":[],"b":["x","y\tz"]})");
}

}  // namespace record_test
}  // namespace vesk
