// Scoring of evaluation rows and the two report forms (markdown and JSON), checked byte for byte.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eval/markdown.h"
#include "eval/report.h"

namespace vesk::eval {
namespace report_test {

// A gold entry whose omitted lists are empty.
Gold gold(std::string primary, std::vector<std::string> any_of = {},
          std::vector<std::string> labels = {}, std::vector<std::string> kelvo_tags = {}) {
  return Gold{std::move(primary), std::move(any_of), std::move(labels), std::move(kelvo_tags)};
}

// The tests vary path and gold, so the kind is fixed to "file" and the note is empty.
ManifestItem item(std::string path, Gold gold) {
  return ManifestItem{std::move(path), "file", std::move(gold), ""};
}

// Tags, labels, provenance and needs_review keep their defaults, and tests that need them set them
// on the returned record. The expected review rates count on needs_review being false by default.
RecordView record(std::string primary, float confidence, uint64_t ms) {
  RecordView r;
  r.primary = std::move(primary);
  r.confidence = confidence;
  r.total_ms = ms;
  return r;
}

// One record is compared with differing gold answers, so a changed result comes from the gold
// side. The verdicts are independent: ok looks at the category, label_ok at the labels and
// missing_tags at the tags.
TEST(EvalRow, ComparesRecordWithGold) {
  RecordView r = record("chat_message", 0.6f, 3);
  r.kelvo_tags = {"chat", "pii"};
  r.labels = {"pii_present"};

  // ok through the primary or through any_of; byte-for-byte comparison.
  EXPECT_TRUE(build_row(item("a", gold("chat_message")), r).ok);
  EXPECT_TRUE(build_row(item("a", gold("note_prose", {"email_body", "chat_message"})), r).ok);
  EXPECT_FALSE(build_row(item("a", gold("Chat_message")), r).ok);
  EXPECT_FALSE(build_row(item("a", gold("note_prose", {"chat_message "})), r).ok);

  // Labels: an empty gold list always passes; every gold label must be present.
  EXPECT_TRUE(build_row(item("a", gold("x", {}, {})), r).label_ok);
  EXPECT_TRUE(build_row(item("a", gold("x", {}, {"pii_present"})), r).label_ok);
  EXPECT_FALSE(build_row(item("a", gold("x", {}, {"pii_present", "other"})), r).label_ok);
  // A record without labels fails as soon as the gold answer asks for one.
  EXPECT_FALSE(build_row(item("a", gold("x", {}, {"pii_present"})), record("x", 0, 0)).label_ok);

  // Missing tags keep gold order and duplicates.
  EvalRow row = build_row(item("a", gold("x", {}, {}, {"receipt", "chat", "receipt", "Chat"})), r);
  // Of the four gold tags the record has just chat. Chat stays in the list because case counts.
  EXPECT_EQ(row.missing_tags, (std::vector<std::string>{"receipt", "receipt", "Chat"}));

  EXPECT_EQ(row.path, "a");
  EXPECT_EQ(row.gold, "x");
  EXPECT_EQ(row.predicted, "chat_message");
  EXPECT_EQ(row.confidence, 0.6f);
  EXPECT_EQ(row.total_ms, 3u);
}

// A signal must score above 0.3 to be listed, and s1 at exactly 0.3 is left out.
TEST(EvalRow, TopSignalsAboveThreshold) {
  std::vector<SignalScore> prov = {{"s1", 0.3f}, {"s2", 0.31f}, {"s3", 0.9f},
                                   {"s4", 0.5f}, {"s5", 0.45f}, {"s6", 0.7f}};
  // The signals stay in provenance order and are not sorted by score: s4=0.50 comes after s3=0.90.
  EXPECT_EQ(format_top_signals(prov),
            (std::vector<std::string>{"s2=0.31", "s3=0.90", "s4=0.50", "s5=0.45", "s6=0.70"}));
  RecordView r = record("x", 0, 0);
  r.provenance = prov;
  // A row keeps the first four qualifying signals, not the four highest, so s6=0.70 is dropped
  // while s5=0.45 stays.
  EXPECT_EQ(build_row(item("a", gold("x")), r).top_signals,
            (std::vector<std::string>{"s2=0.31", "s3=0.90", "s4=0.50", "s5=0.45"}));

  // NaN never qualifies; two decimals round the exact float value, ties to even.
  EXPECT_EQ(format_top_signals({{"nan", std::nanf("")}, {"t", 0.625f}, {"u", 0.375f},
                                {"one", 1.0f}, {"big", 12.345f}}),
            (std::vector<std::string>{"t=0.62", "u=0.38", "one=1.00", "big=12.35"}));
}

// Six rows covering every counting rule.
std::vector<EvalRow> six_rows() {
  // The tests below trace their expected figures back to these rows, so changing or adding one
  // shifts the counts, the rates and the markdown text together.
  std::vector<EvalRow> rows;
  RecordView a = record("api_key", 0.95f, 12);
  a.kelvo_tags = {"secret"};
  rows.push_back(build_row(item("keys/aws.txt", gold("api_key", {}, {}, {"secret"})), a));

  // Wrong category, but still a credential: a miss for api_key and a false positive for
  // secret_other, yet a success for secret recall.
  RecordView b = record("secret_other", 0.85f, 40);
  b.provenance = {{"rule:secret_other", 0.85f}, {"magic:text", 0.2f}};
  rows.push_back(build_row(item("keys/pem.txt", gold("api_key")), b));

  // Correct through any_of, though the record lacks the gold label. It is the one row with a label
  // failure, and it is not a miss.
  RecordView c = record("chat_message", 0.5f, 5);
  rows.push_back(build_row(
      item("chat/contact.txt", gold("note_prose", {"chat_message"}, {"pii_present"})), c));

  // The row with most failures: wrong category, under review and without its tag, which the gold
  // answer lists twice. The confidence 0.125 is exact in binary, so printing it with two decimals
  // is a true tie and gives 0.12.
  RecordView d = record("url", 0.125f, 300);
  d.needs_review = true;
  d.kelvo_tags = {"url"};
  d.provenance = {{"s1", 0.3f}, {"s2", 0.31f}, {"s3", 0.9f},
                  {"s4", 0.5f}, {"s5", 0.45f}, {"s6", 0.7f}};
  rows.push_back(
      build_row(item("shots/till.png", gold("receipt", {}, {}, {"receipt", "receipt"})), d));

  // Gold unsorted gets its own category entry but stays out of macro-F1. With no provenance, the
  // signals cell of its miss line is empty.
  RecordView e = record("code", 0.0f, 7);
  rows.push_back(build_row(item("notes|draft.txt", gold("unsorted")), e));

  // Together with the previous row this gives code one true and one false positive, hence
  // precision 0.5 and recall 1.
  RecordView f = record("code", 0.7f, 9);
  rows.push_back(build_row(item("code/fib.py", gold("code")), f));
  return rows;
}

TEST(EvalScoring, CountsRatesAndShares) {
  EvalReport rep = aggregate_rows(six_rows());
  EXPECT_EQ(rep.items, 6u);
  // The correct rows are keys/aws.txt, chat/contact.txt and code/fib.py.
  EXPECT_EQ(rep.correct, 3u);
  EXPECT_EQ(rep.accuracy, 0.5f);
  ASSERT_EQ(rep.rows.size(), 6u);
  // Aggregation keeps the rows in input order, although the times are ranked for the percentiles.
  EXPECT_EQ(rep.rows[3].path, "shots/till.png");

  struct Expect {
    const char* id;
    uint32_t tp, fp, fn;
    float precision, recall, f1;
  };
  const float two_thirds = 2.0f / 3.0f;
  // A row correct through any_of credits its gold primary only (no chat_message entry); a
  // category that is only ever a wrong prediction gets an entry with zero rates.
  const Expect expected[] = {
      {"api_key", 1, 0, 1, 1.0f, 0.5f, two_thirds},
      {"code", 1, 1, 0, 0.5f, 1.0f, two_thirds},
      {"note_prose", 1, 0, 0, 1.0f, 1.0f, 1.0f},
      {"receipt", 0, 0, 1, 0.0f, 0.0f, 0.0f},
      {"secret_other", 0, 1, 0, 0.0f, 0.0f, 0.0f},
      {"unsorted", 0, 0, 1, 0.0f, 0.0f, 0.0f},
      {"url", 0, 1, 0, 0.0f, 0.0f, 0.0f},
  };
  // The loop advances an iterator in step with the table, so a different number of entries has to
  // stop the test here.
  ASSERT_EQ(rep.per_category.size(), std::size(expected));
  auto it = rep.per_category.begin();
  for (const auto& e : expected) {
    EXPECT_EQ(it->first, e.id);
    const CategoryStats& s = it->second;
    EXPECT_EQ(s.tp, e.tp) << e.id;
    EXPECT_EQ(s.fp, e.fp) << e.id;
    EXPECT_EQ(s.fn_, e.fn) << e.id;
    EXPECT_EQ(s.precision, e.precision) << e.id;
    EXPECT_EQ(s.recall, e.recall) << e.id;
    // For api_key, precision is 1/1 and recall 1/2, so F1 is 2 * 1 * 0.5 / 1.5 = 2/3. The floats
    // are compared exactly, so reordering the arithmetic could change the last bit and fail the
    // test.
    EXPECT_EQ(s.f1, e.f1) << e.id;
    ++it;
  }
  // Macro-F1 over the gold categories except unsorted: api_key, code, note_prose, receipt.
  EXPECT_EQ(rep.macro_f1, (two_thirds + two_thirds + 1.0f + 0.0f) / 4.0f);
  // Both secret rows were predicted as some credential category.
  EXPECT_EQ(rep.secret_items, 2u);
  EXPECT_EQ(rep.secret_recall, 1.0f);
  // Rows are selected by their gold primary, not by the prediction, so keys/aws.txt and
  // keys/pem.txt are the two.
  EXPECT_EQ(secret_rows(rep.rows).size(), 2u);
  EXPECT_EQ(rep.pii_precision, 1.0f);
  // This is the share of rows whose labels pass, and rows that ask for no label count as passing.
  // Just chat/contact.txt fails, leaving 5 of 6.
  EXPECT_EQ(rep.pii_recall, 5.0f / 6.0f);
  // Counted by row, not by tag: shots/till.png lacks two tags but lowers the share by one row.
  EXPECT_EQ(rep.tag_recall, 5.0f / 6.0f);
  EXPECT_EQ(rep.needs_review_rate, 1.0f / 6.0f);
  // Times 5 7 9 12 40 300: indexes 2 and 4.
  EXPECT_EQ(rep.p50_ms, 9u);
  EXPECT_EQ(rep.p95_ms, 40u);
}

// Recall asks whether a credential was recognised as some credential, so gold secret_other
// predicted as api_key counts as found. Rows b and c do not, which leaves 1 of 3.
TEST(EvalScoring, SecretRecallCountsMissedCredentials) {
  std::vector<EvalRow> rows;
  rows.push_back(build_row(item("a", gold("secret_other")), record("api_key", 1, 0)));
  rows.push_back(build_row(item("b", gold("api_key")), record("note_prose", 1, 0)));
  rows.push_back(build_row(item("c", gold("api_key")), record("url", 1, 0)));
  rows.push_back(build_row(item("d", gold("url")), record("api_key", 1, 0)));  // not a secret row
  EvalReport rep = aggregate_rows(std::move(rows));
  EXPECT_EQ(rep.secret_items, 3u);
  EXPECT_EQ(rep.secret_recall, 1.0f / 3.0f);
  // No row hits its own category, so secret_other, api_key and url each have F1 0, and their mean
  // is 0.
  EXPECT_EQ(rep.macro_f1, 0.0f);
}

TEST(EvalScoring, Percentiles) {
  // Builds one row for each given time; the other fields are the same, so only the times can
  // affect the percentiles.
  auto with_times = [](std::vector<uint64_t> times) {
    std::vector<EvalRow> rows;
    for (uint64_t t : times) rows.push_back(build_row(item("p", gold("x")), record("x", 1, t)));
    return aggregate_rows(std::move(rows));
  };
  // The times arrive unsorted, and with two of them both percentiles fall on the lower one. The
  // expected values fit index (n - 1) * p rounded down, here 0.5 and 0.95, both giving 0.
  EvalReport two = with_times({40, 10});
  EXPECT_EQ(two.p50_ms, 10u);
  EXPECT_EQ(two.p95_ms, 10u);

  std::mt19937 rng(7);
  // The times are 1 to n, so the expected value is the index plus one. For n = 21 the indexes are
  // 10 and 19, giving 11 and 20; for n = 100 they are 49 and 94, giving 50 and 95.
  for (auto [n, p50, p95] : {std::tuple<uint64_t, uint64_t, uint64_t>{1, 1, 1},
                             {21, 11, 20}, {100, 50, 95}}) {
    std::vector<uint64_t> times(n);
    std::iota(times.begin(), times.end(), 1);
    // The expected values hold for whatever order the shuffle gives, provided the times are sorted
    // before ranking.
    std::shuffle(times.begin(), times.end(), rng);
    EvalReport rep = with_times(times);
    EXPECT_EQ(rep.p50_ms, p50) << n;
    EXPECT_EQ(rep.p95_ms, p95) << n;
  }
}

TEST(EvalReportText, EmptyReport) {
  // Without rows there is nothing to divide by, so the rates have fixed values: 1 for secret
  // recall and pii_precision, 0 for the others. The markdown keeps its table header and the Misses
  // heading but has no section on missing tags.
  EvalReport rep = aggregate_rows({});
  EXPECT_EQ(render_eval_markdown(rep, "vesk eval \u2014 m.json (0 items, ml=false, ocr=false)"),
            "# vesk eval \u2014 m.json (0 items, ml=false, ocr=false)\n\n"
            "**0 items** \u00b7 accuracy **0.0%** \u00b7 macro-F1 **0.000** \u00b7 secret recall "
            "**100.0%** (0 items) \u00b7 label recall 0.0% \u00b7 required-tag pass 0.0% \u00b7 "
            "needs_review 0.0% \u00b7 p50 0 ms \u00b7 p95 0 ms\n\n"
            "## Per-category\n\n"
            "| category | tp | fp | fn | precision | recall | F1 |\n"
            "|---|---|---|---|---|---|---|\n"
            "\n## Misses (0)\n\n");
  // Whole-valued floats keep their ".0", while counts and times are plain integers. Empty
  // containers close on the same line, and the text has no line feed at the end.
  EXPECT_EQ(eval_report_to_json(rep),
            "{\n"
            "  \"items\": 0,\n"
            "  \"correct\": 0,\n"
            "  \"accuracy\": 0.0,\n"
            "  \"macro_f1\": 0.0,\n"
            "  \"secret_recall\": 1.0,\n"
            "  \"secret_items\": 0,\n"
            "  \"pii_precision\": 1.0,\n"
            "  \"pii_recall\": 0.0,\n"
            "  \"tag_recall\": 0.0,\n"
            "  \"needs_review_rate\": 0.0,\n"
            "  \"p50_ms\": 0,\n"
            "  \"p95_ms\": 0,\n"
            "  \"per_category\": {},\n"
            "  \"rows\": []\n"
            "}");
}

TEST(EvalReportText, MarkdownGolden) {
  // The same rows as in the scoring test, so macro-F1 0.583 is 7/12, and 83.3% is 5 of 6 rows.
  // Misses follow row order, and the tag list names a duplicate tag twice.
  EvalReport rep = aggregate_rows(six_rows());
  EXPECT_EQ(
      render_eval_markdown(rep, "T"),
      "# T\n\n"
      "**6 items** \u00b7 accuracy **50.0%** \u00b7 macro-F1 **0.583** \u00b7 secret recall "
      "**100.0%** (2 items) \u00b7 label recall 83.3% \u00b7 required-tag pass 83.3% \u00b7 "
      "needs_review 16.7% \u00b7 p50 9 ms \u00b7 p95 40 ms\n\n"
      "## Per-category\n\n"
      "| category | tp | fp | fn | precision | recall | F1 |\n"
      "|---|---|---|---|---|---|---|\n"
      "| api_key | 1 | 0 | 1 | 1.00 | 0.50 | 0.67 |\n"
      "| code | 1 | 1 | 0 | 0.50 | 1.00 | 0.67 |\n"
      "| note_prose | 1 | 0 | 0 | 1.00 | 1.00 | 1.00 |\n"
      "| receipt | 0 | 0 | 1 | 0.00 | 0.00 | 0.00 |\n"
      "| secret_other | 0 | 1 | 0 | 0.00 | 0.00 | 0.00 |\n"
      "| unsorted | 0 | 0 | 1 | 0.00 | 0.00 | 0.00 |\n"
      "| url | 0 | 1 | 0 | 0.00 | 0.00 | 0.00 |\n"
      "\n## Misses (3)\n\n"
      "| item | gold | predicted | conf | signals |\n"
      "|---|---|---|---|---|\n"
      "| keys/pem.txt | api_key | secret_other | 0.85 | rule:secret_other=0.85 |\n"
      "| shots/till.png | receipt | url | 0.12 | s2=0.31; s3=0.90; s4=0.50; s5=0.45 |\n"
      "| notes|draft.txt | unsorted | code | 0.00 |  |\n"
      "\n## Missing required kelvo_tags (1)\n\n"
      "- shots/till.png: missing [\"receipt\", \"receipt\"]\n");
}

TEST(EvalReportText, AllCorrectButTagsMissing) {
  RecordView r = record("Zeta", 2.0f / 3.0f, 1);
  std::vector<EvalRow> rows;
  rows.push_back(build_row(item("a", gold("Zeta", {}, {}, {"receipt", "invoice"})), r));
  rows.push_back(build_row(item("b", gold("Zeta")), r));
  // Predicted as Zeta but accepted through any_of: the hit goes to alpha and Zeta gets no false
  // positive, which is why both categories show full precision.
  rows.push_back(build_row(item("c", gold("alpha", {"Zeta"})), r));
  EvalReport rep = aggregate_rows(std::move(rows));
  std::string md = render_eval_markdown(rep, "T");
  // Capitals sort first; the Misses heading stands alone and two empty lines precede the list.
  EXPECT_NE(md.find("|---|\n| Zeta | 2 | 0 | 0 | 1.00 | 1.00 | 1.00 |\n"
                    "| alpha | 1 | 0 | 0 | 1.00 | 1.00 | 1.00 |\n"
                    "\n## Misses (0)\n\n"
                    "\n## Missing required kelvo_tags (1)\n\n"
                    "- a: missing [\"receipt\", \"invoice\"]\n"),
            std::string::npos)
      << md;
  // The length is in bytes: each middle dot takes two in UTF-8, so the 59 characters up to the end
  // of the macro-F1 figure make 61.
  EXPECT_EQ(md.substr(0, 61),
            "# T\n\n**3 items** \u00b7 accuracy **100.0%** \u00b7 macro-F1 **1.000**");
}

TEST(EvalReportText, SharesOfThirds) {
  std::vector<EvalRow> rows;
  rows.push_back(build_row(item("a", gold("x")), record("x", 1, 0)));
  rows.push_back(build_row(item("b", gold("x")), record("x", 1, 0)));
  // This wrong prediction is what lowers the precision of x to 2/3 and gives y its miss.
  rows.push_back(build_row(item("c", gold("y")), record("x", 1, 0)));
  EvalReport rep = aggregate_rows(std::move(rows));
  EXPECT_EQ(rep.accuracy, 2.0f / 3.0f);
  std::string md = render_eval_markdown(rep, "T");
  EXPECT_NE(md.find("accuracy **66.7%**"), std::string::npos) << md;
  // x: tp 2 fp 1 -> precision 0.6666667, recall 1, f1 0.8; y: fn 1 -> 0. Mean 0.4.
  EXPECT_NE(md.find("macro-F1 **0.400**"), std::string::npos) << md;
  EXPECT_NE(md.find("| x | 2 | 1 | 0 | 0.67 | 1.00 | 0.80 |\n"), std::string::npos) << md;
  // JSON carries the shortest decimals that read back as the same float, not the rounded
  // percentage of the markdown.
  EXPECT_NE(eval_report_to_json(rep).find("\"accuracy\": 0.6666667,\n"), std::string::npos);
}

TEST(EvalReportText, QuotedTagList) {
  EXPECT_EQ(quoted_list({}), "[]");
  EXPECT_EQ(quoted_list({"receipt", "invoice"}), "[\"receipt\", \"invoice\"]");
  // The explicit length 8 keeps the final zero byte in the string; built from the bare literal, it
  // would end before that byte and the \0 escape would go untested.
  EXPECT_EQ(quoted_list({"a\"b\\c", std::string("t\tr\rn\nz\0", 8), "caf\u00e9 \u65e5",
                         "\x7f\u200b\u00a0x\u0301"}),
            "[\"a\\\"b\\\\c\", \"t\\tr\\rn\\nz\\0\", \"caf\u00e9 \u65e5\", "
            "\"\\u{7f}\\u{200b}\\u{a0}x\\u{301}\"]");
}

TEST(EvalReportText, JsonGolden) {
  std::vector<EvalRow> rows;
  RecordView a = record("api_key", 0.95f, 12);
  a.provenance = {{"rule:aws_access_key", 0.95f}};
  a.kelvo_tags = {"secret"};
  rows.push_back(build_row(item("keys/aws.txt", gold("api_key", {}, {}, {"secret"})), a));
  // This row fails on category, label and tag at once, so accuracy, pii_recall and tag_recall all
  // come to 1 of 2.
  RecordView b = record("url", 0.1f, 30);
  b.needs_review = true;
  rows.push_back(
      build_row(item("shots/till.png", gold("receipt", {}, {"pii_present"}, {"receipt"})), b));
  EvalReport rep = aggregate_rows(std::move(rows));
  // Macro-F1 averages api_key at 1 and receipt at 0; url is not a gold category here and stays
  // out. With two rows both percentiles take the lower time, 12. Confidence 0.1 must appear in its
  // short form, not as the longer expansion of the float widened to double.
  EXPECT_EQ(eval_report_to_json(rep),
            R"({
  "items": 2,
  "correct": 1,
  "accuracy": 0.5,
  "macro_f1": 0.5,
  "secret_recall": 1.0,
  "secret_items": 1,
  "pii_precision": 1.0,
  "pii_recall": 0.5,
  "tag_recall": 0.5,
  "needs_review_rate": 0.5,
  "p50_ms": 12,
  "p95_ms": 12,
  "per_category": {
    "api_key": {
      "tp": 1,
      "fp": 0,
      "fn_": 0,
      "precision": 1.0,
      "recall": 1.0,
      "f1": 1.0
    },
    "receipt": {
      "tp": 0,
      "fp": 0,
      "fn_": 1,
      "precision": 0.0,
      "recall": 0.0,
      "f1": 0.0
    },
    "url": {
      "tp": 0,
      "fp": 1,
      "fn_": 0,
      "precision": 0.0,
      "recall": 0.0,
      "f1": 0.0
    }
  },
  "rows": [
    {
      "path": "keys/aws.txt",
      "gold": "api_key",
      "predicted": "api_key",
      "confidence": 0.95,
      "ok": true,
      "needs_review": false,
      "missing_tags": [],
      "label_ok": true,
      "total_ms": 12,
      "top_signals": [
        "rule:aws_access_key=0.95"
      ]
    },
    {
      "path": "shots/till.png",
      "gold": "receipt",
      "predicted": "url",
      "confidence": 0.1,
      "ok": false,
      "needs_review": true,
      "missing_tags": [
        "receipt"
      ],
      "label_ok": false,
      "total_ms": 30,
      "top_signals": []
    }
  ]
})");
}

}  // namespace report_test
}  // namespace vesk::eval
