// Scoring of an evaluation run: one row per classified corpus item, and the aggregate report
// (accuracy, per-category precision/recall/F1, macro-F1, credential recall, label and tag pass
// rates, review rate, latency percentiles), with its indented JSON form.
//
// Scoring works on `RecordView`, the few fields of a classification result that evaluation
// reads, so it can be exercised on hand-made rows without running the classifier.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "eval/manifest.h"

namespace vesk::eval {

// One provenance entry of a classification result: the signal that voted and its score.
struct SignalScore {
  std::string signal;
  float score = 0;
};

// What evaluation reads of a classification result.
struct RecordView {
  std::string primary;  // the decided primary category id
  float confidence = 0;
  bool needs_review = false;
  std::vector<std::string> labels;
  std::vector<std::string> kelvo_tags;
  std::vector<SignalScore> provenance;  // in record order
  uint64_t total_ms = 0;                // total processing time of the item
};

// One evaluated manifest item.
struct EvalRow {
  std::string path;  // as the manifest writes it
  std::string gold;  // the gold primary
  std::string predicted;
  float confidence = 0;
  bool ok = false;  // predicted is the gold primary or one of its any_of ids
  bool needs_review = false;
  std::vector<std::string> missing_tags;  // gold kelvo_tags absent from the record, gold order
  bool label_ok = false;                  // every gold label is among the record's labels
  uint64_t total_ms = 0;
  std::vector<std::string> top_signals;  // at most four "signal=0.00" texts
};

// Counts and rates of one category id.
struct CategoryStats {
  uint32_t tp = 0;
  uint32_t fp = 0;
  uint32_t fn_ = 0;
  float precision = 0;
  float recall = 0;
  float f1 = 0;
};

struct EvalReport {
  uint64_t items = 0;
  uint64_t correct = 0;
  float accuracy = 0;
  float macro_f1 = 0;
  float secret_recall = 1.0f;
  uint64_t secret_items = 0;
  float pii_precision = 1.0f;
  float pii_recall = 0;
  float tag_recall = 0;
  float needs_review_rate = 0;
  uint64_t p50_ms = 0;
  uint64_t p95_ms = 0;
  std::map<std::string, CategoryStats> per_category;  // ascending byte order of the id
  std::vector<EvalRow> rows;                          // manifest order
};

// The gold tags, in gold order, that the record's kelvo_tags lack (compared byte for byte; a tag
// listed twice and absent is reported twice).
std::vector<std::string> missing_required_tags(const std::vector<std::string>& gold_tags,
                                               const RecordView& record);

// "signal=0.00" for each provenance entry scoring above 0.3 (NaN and exactly 0.3 do not), in
// provenance order, all of them.
std::vector<std::string> format_top_signals(const std::vector<SignalScore>& provenance);

// Rows whose gold is exactly "api_key" or "secret_other", in row order.
std::vector<const EvalRow*> secret_rows(const std::vector<EvalRow>& rows);

// Compares one record with its item's gold answer.
EvalRow build_row(const ManifestItem& item, const RecordView& record);

// Aggregates the rows (kept in the report, in order) into the report's figures.
EvalReport aggregate_rows(std::vector<EvalRow> rows);

// The report as an indented JSON document, keys in declaration order, with no line feed after
// the closing brace.
std::string eval_report_to_json(const EvalReport& report);

}  // namespace vesk::eval
