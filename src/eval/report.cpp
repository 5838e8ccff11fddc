/*
 * Turns classification results into scores in two stages. First build_row compares one record with
 * its gold answer and stores the verdicts in an EvalRow; then aggregate_rows counts those verdicts
 * over all rows and derives the rates, without going back to the records. The JSON writer only
 * prints the finished report. Because the aggregate trusts ok, label_ok and missing_tags as given,
 * rows made by hand must set them consistently.
 */
#include "eval/report.h"

#include <algorithm>
#include <string_view>

#include "base/json.h"
#include "base/numeric.h"
#include "base/text_format.h"

namespace vesk::eval {
namespace {

constexpr size_t kMaxTopSignals = 4;
constexpr float kTopSignalFloor = 0.3f;

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The two credential ids form one group for secret recall, so confusing one with the other is not
// a loss there.
bool is_secret_category(std::string_view id) { return id == "api_key" || id == "secret_other"; }

// count / n in single precision, with 1 in place of an empty n.
float share(uint64_t count, uint64_t n) {
  return static_cast<float>(count) / static_cast<float>(n == 0 ? 1 : n);
}

// Expects ascending input and returns an actual element, without interpolating: for five values
// and q = 0.5 the position is 0.5 * 4 = 2, the third smallest.
uint64_t percentile(const std::vector<uint64_t>& sorted, double q) {
  // Must come first, since size() - 1 would wrap around on an empty vector.
  if (sorted.empty()) return 0;
  double pos = q * static_cast<double>(sorted.size() - 1);
  size_t index = saturating_cast<size_t>(pos);
  return sorted[std::min(index, sorted.size() - 1)];
}

void write_string_list(json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

}  // namespace

std::vector<std::string> missing_required_tags(const std::vector<std::string>& gold_tags,
                                               const RecordView& record) {
  std::vector<std::string> missing;
  for (const auto& tag : gold_tags) {
    if (!contains(record.kelvo_tags, tag)) missing.push_back(tag);
  }
  return missing;
}

std::vector<std::string> format_top_signals(const std::vector<SignalScore>& provenance) {
  std::vector<std::string> out;
  for (const auto& p : provenance) {
    if (p.score > kTopSignalFloor) out.push_back(p.signal + "=" + format_fixed(p.score, 2));
  }
  return out;
}

// Selects by gold and not by prediction, which makes the result the denominator of secret recall.
// The pointers are valid only while the caller's vector is unchanged.
std::vector<const EvalRow*> secret_rows(const std::vector<EvalRow>& rows) {
  std::vector<const EvalRow*> out;
  for (const auto& row : rows) {
    if (is_secret_category(row.gold)) out.push_back(&row);
  }
  return out;
}

EvalRow build_row(const ManifestItem& item, const RecordView& record) {
  EvalRow row;
  row.path = item.path;
  row.gold = item.gold.primary;
  row.predicted = record.primary;
  row.confidence = record.confidence;
  row.needs_review = record.needs_review;
  row.total_ms = record.total_ms;
  // With gold "api_key" and any_of {"secret_other"}, either prediction is ok.
  row.ok = row.predicted == item.gold.primary || contains(item.gold.any_of, row.predicted);
  row.missing_tags = missing_required_tags(item.gold.kelvo_tags, record);
  // An item without gold labels passes, as all_of is true for an empty range; extra labels on the
  // record do no harm.
  row.label_ok = std::all_of(item.gold.labels.begin(), item.gold.labels.end(),
                             [&](const std::string& l) { return contains(record.labels, l); });
  row.top_signals = format_top_signals(record.provenance);
  // Keeps the first four in provenance order; nothing here sorts them by score.
  if (row.top_signals.size() > kMaxTopSignals) row.top_signals.resize(kMaxTopSignals);
  return row;
}

EvalReport aggregate_rows(std::vector<EvalRow> rows) {
  EvalReport report;
  const uint64_t n = rows.size();
  report.items = n;

  uint64_t labels_ok = 0, tags_ok = 0, review = 0;
  for (const auto& row : rows) {
    if (row.ok) {
      ++report.correct;
      // The credit goes to the gold id even when the prediction matched through any_of: gold
      // "api_key" predicted as "secret_other" adds nothing to "secret_other".
      ++report.per_category[row.gold].tp;
    } else {
      // A miss is counted twice, against the gold id and against the predicted one. Indexing
      // creates absent entries, so an id that was only ever predicted also gets a table line.
      ++report.per_category[row.gold].fn_;
      ++report.per_category[row.predicted].fp;
    }
    if (row.label_ok) ++labels_ok;
    if (row.missing_tags.empty()) ++tags_ok;
    if (row.needs_review) ++review;
  }

  float f1_sum = 0;
  uint32_t f1_count = 0;
  // Example: tp 3, fp 1, fn_ 2 gives precision 3/4 = 0.75, recall 3/5 = 0.6 and F1 (1.5 * 0.6) /
  // 1.35, about 0.67. Zero denominators yield 0 instead of NaN.
  for (auto& [id, s] : report.per_category) {
    uint32_t claimed = s.tp + s.fp;
    uint32_t actual = s.tp + s.fn_;
    s.precision = claimed == 0 ? 0.0f : static_cast<float>(s.tp) / static_cast<float>(claimed);
    s.recall = actual == 0 ? 0.0f : static_cast<float>(s.tp) / static_cast<float>(actual);
    float sum = s.precision + s.recall;
    s.f1 = sum > 0.0f ? ((s.precision + s.precision) * s.recall) / sum : 0.0f;
    // Only ids that occur as gold enter the macro average, each with equal weight; "unsorted" is
    // left out of it but keeps its own statistics.
    if (actual > 0 && id != "unsorted") {
      f1_sum += s.f1;
      ++f1_count;
    }
  }
  report.macro_f1 = f1_count == 0 ? 0.0f : f1_sum / static_cast<float>(f1_count);

  auto secrets = secret_rows(rows);
  report.secret_items = secrets.size();
  // Counts a prediction of either credential id, even where the row itself is not ok because
  // any_of does not list it.
  uint64_t hits = std::count_if(secrets.begin(), secrets.end(),
                                [](const EvalRow* r) { return is_secret_category(r->predicted); });
  // A corpus without credentials scores 1 here, whereas share would give 0.
  report.secret_recall = secrets.empty() ? 1.0f
                                         : static_cast<float>(hits) /
                                               static_cast<float>(report.secret_items);

  report.accuracy = share(report.correct, n);
  report.pii_precision = 1.0f;
  // Measured per item and not per label: a row missing one of its three labels fails as a whole,
  // and 3 passing rows of 4 give 0.75.
  report.pii_recall = share(labels_ok, n);
  report.tag_recall = share(tags_ok, n);
  report.needs_review_rate = share(review, n);

  // The times are sorted in a copy so that the rows keep manifest order.
  std::vector<uint64_t> times;
  times.reserve(rows.size());
  for (const auto& row : rows) times.push_back(row.total_ms);
  std::sort(times.begin(), times.end());
  report.p50_ms = percentile(times, 0.5);
  report.p95_ms = percentile(times, 0.95);

  // The move comes last, because the secret pointers, the counts and the times above all read from
  // rows.
  report.rows = std::move(rows);
  return report;
}

// Rates are written as raw fractions, not as the percentages of the markdown. Each key call must
// be followed by exactly one value, and take comes after the outermost object is closed.
std::string eval_report_to_json(const EvalReport& report) {
  json::Writer w(/*pretty=*/true);
  w.begin_object();
  w.key("items"); w.u64(report.items);
  w.key("correct"); w.u64(report.correct);
  w.key("accuracy"); w.f32(report.accuracy);
  w.key("macro_f1"); w.f32(report.macro_f1);
  w.key("secret_recall"); w.f32(report.secret_recall);
  w.key("secret_items"); w.u64(report.secret_items);
  w.key("pii_precision"); w.f32(report.pii_precision);
  w.key("pii_recall"); w.f32(report.pii_recall);
  w.key("tag_recall"); w.f32(report.tag_recall);
  w.key("needs_review_rate"); w.f32(report.needs_review_rate);
  w.key("p50_ms"); w.u64(report.p50_ms);
  w.key("p95_ms"); w.u64(report.p95_ms);
  w.key("per_category");
  w.begin_object();
  for (const auto& [id, s] : report.per_category) {
    w.key(id);
    w.begin_object();
    w.key("tp"); w.u64(s.tp);
    w.key("fp"); w.u64(s.fp);
    w.key("fn_"); w.u64(s.fn_);
    w.key("precision"); w.f32(s.precision);
    w.key("recall"); w.f32(s.recall);
    w.key("f1"); w.f32(s.f1);
    w.end_object();
  }
  w.end_object();
  w.key("rows");
  w.begin_array();
  for (const auto& row : report.rows) {
    w.begin_object();
    w.key("path"); w.string(row.path);
    w.key("gold"); w.string(row.gold);
    w.key("predicted"); w.string(row.predicted);
    w.key("confidence"); w.f32(row.confidence);
    w.key("ok"); w.boolean(row.ok);
    w.key("needs_review"); w.boolean(row.needs_review);
    w.key("missing_tags"); write_string_list(w, row.missing_tags);
    w.key("label_ok"); w.boolean(row.label_ok);
    w.key("total_ms"); w.u64(row.total_ms);
    w.key("top_signals"); write_string_list(w, row.top_signals);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace vesk::eval
