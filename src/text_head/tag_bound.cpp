/*
 * Folds a batch of counted tags into a vocabulary, by exact name first and by vector score second,
 * and can also re-cluster a vocabulary on its own. The counting and collecting steps prepare the
 * batch, with the embedding of unknown tags left to the caller in between. Absorbing and
 * reconciling both work through rows by falling count, so frequent tags become representatives
 * before rarer ones are compared with them. During those loops `FirstRows` must stay in step with
 * the growing row list.
 */
#include "text_head/tag_bound.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/json.h"

namespace vesk::text_head {
namespace {

using json::Reader;
using json::ReadStatus;

ReadStatus read_rep(Reader& reader, Rep& rep) {
  json::RecordShape shape{"struct Rep", "struct Rep with 3 elements", {
      {"tag", true, [&](Reader& r) { return r.read_string(rep.tag); }},
      {"count", false, [&](Reader& r) { return r.read_u32(rep.count); }},
      {"vec", true, [&](Reader& field) {
         rep.vec.clear();
         return field.read_seq([&](Reader& r) -> ReadStatus {
           float x = 0.0f;
           if (auto st = r.read_f32(x); !st) return st;
           rep.vec.push_back(x);
           return {};
         });
       }},
  }};
  return reader.read_record(shape);
}

ReadStatus read_input(Reader& reader, BoundInput& in) {
  json::RecordShape shape{"struct Input", "struct Input with 2 elements", {
      {"vocabulary", false, [&](Reader& field) {
         in.vocabulary.clear();
         return field.read_seq([&](Reader& r) {
           // The row is added first and then filled in place. If reading it fails, the half-read
           // row stays in `in`, which parse_bound_input then discards with the error.
           in.vocabulary.emplace_back();
           return read_rep(r, in.vocabulary.back());
         });
       }},
      {"emitted", false, [&](Reader& r) { return r.read_string_array(in.emitted); }},
  }};
  return reader.read_record(shape);
}

// Comparing with the room left avoids computing a sum that has already wrapped. With a =
// 4294967290 and b = 10 the room is 5, so the result is 4294967295 and not 4.
uint32_t saturating_add(uint32_t a, uint32_t b) {
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  return b > kMax - a ? kMax : a + b;
}

// The first row index of every tag of a growing list of rows.
class FirstRows {
 public:
  explicit FirstRows(std::span<const Rep> rows) {
    for (size_t i = 0; i < rows.size(); ++i) note(rows[i].tag, i);
  }
  // emplace leaves an existing entry alone, so a tag carried by several rows keeps its lowest
  // index.
  void note(const std::string& tag, size_t row) { first_.emplace(tag, row); }
  std::optional<size_t> find(const std::string& tag) const {
    auto it = first_.find(tag);
    if (it == first_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::unordered_map<std::string, size_t> first_;
};

struct Best {
  size_t row = 0;
  float score = 0.0f;
};

// The row scoring highest against `vec`, the later one among equal scores; none for no rows.
// The first row always starts as the best, so a NaN score there is never replaced.
std::optional<Best> nearest_row(std::span<const Rep> rows, std::span<const float> vec) {
  std::optional<Best> best;
  for (size_t i = 0; i < rows.size(); ++i) {
    const float s = tag_similarity(vec, rows[i].vec);
    // `<=` lets a later equal score win. A NaN score in a later row fails the comparison and is
    // passed over.
    if (!best || best->score <= s) best = Best{i, s};
  }
  return best;
}

}  // namespace

Result<BoundInput> parse_bound_input(std::string_view text) {
  BoundInput in;
  Status st = json::parse_document(text, [&](Reader& r) { return read_input(r, in); });
  if (!st) return Err(st.error());
  return in;
}

// Nothing is normalised here, so the score is a cosine only for unit-length vectors. For example,
// [1, 0] against [0.5, 0.5, 9] gives 0.5, as the third component has no partner.
float tag_similarity(std::span<const float> a, std::span<const float> b) {
  const size_t n = std::min(a.size(), b.size());
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

std::map<std::string, uint32_t> count_emitted(std::span<const std::string> emitted) {
  std::map<std::string, uint32_t> batch;
  for (const std::string& s : emitted) {
    uint32_t& n = batch[s];
    n = saturating_add(n, 1);
  }
  return batch;
}

std::vector<std::string> unknown_emitted_tags(const std::map<std::string, uint32_t>& batch,
                                              std::span<const Rep> vocabulary) {
  FirstRows known(vocabulary);
  std::vector<std::string> fresh;
  for (const auto& [tag, count] : batch) {
    if (!known.find(tag)) fresh.push_back(tag);
  }
  return fresh;
}

std::vector<Rep> collect_reps(const std::map<std::string, uint32_t>& batch,
                              std::span<const std::string> fresh,
                              std::span<const std::vector<float>> vectors) {
  // The map holds views into `fresh` and pointers into `vectors`, so it copies no embedding until
  // a rep takes one.
  std::map<std::string_view, const std::vector<float>*> vector_of;
  for (size_t i = 0; i < fresh.size() && i < vectors.size(); ++i) {
    vector_of.emplace(fresh[i], &vectors[i]);
  }
  std::vector<Rep> reps;
  reps.reserve(batch.size());
  for (const auto& [tag, count] : batch) {
    Rep rep{tag, count, {}};
    if (auto it = vector_of.find(tag); it != vector_of.end()) rep.vec = *it->second;
    reps.push_back(std::move(rep));
  }
  return reps;
}

std::vector<Rep> clone_embedded_reps(std::span<const Rep> reps) {
  std::vector<Rep> out;
  for (const Rep& r : reps) {
    if (!r.vec.empty()) out.push_back(r);
  }
  return out;
}

void sort_reps_by_count(std::vector<Rep>& reps) {
  std::stable_sort(reps.begin(), reps.end(), [](const Rep& a, const Rep& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.tag < b.tag;  // std::string compares its bytes as unsigned values
  });
}

TagMapping absorb_tags(std::vector<Rep>& vocabulary, std::vector<Rep> batch, float threshold) {
  sort_reps_by_count(batch);
  FirstRows first(vocabulary);
  TagMapping mapping;
  for (Rep& rep : batch) {
    // An exact match needs no vector, which is why collect_reps may leave known tags with an empty
    // one.
    if (std::optional<size_t> row = first.find(rep.tag)) {
      vocabulary[*row].count = saturating_add(vocabulary[*row].count, rep.count);
      mapping[rep.tag] = rep.tag;
      continue;
    }
    // With threshold 0.8 and one row [1, 0] counted 3, a rep [0.9, 0.1] counted 2 scores 0.9 and
    // raises that row to 5, while [0, 1] scores 0 and becomes a new row. A rep with an empty
    // vector scores 0 everywhere, so a positive threshold makes it a row of its own.
    std::optional<Best> best = nearest_row(vocabulary, rep.vec);
    if (best && best->score >= threshold) {
      const std::string target = vocabulary[best->row].tag;
      // The winner may be a later row with a repeated tag, so the count goes to the first row of
      // that tag. The lookup finds one because the constructor and `note` cover all rows.
      Rep& into = vocabulary[*first.find(target)];
      into.count = saturating_add(into.count, rep.count);
      mapping[rep.tag] = target;
      continue;
    }
    mapping[rep.tag] = rep.tag;
    // `note` must run before the append, while size() is still the new row's index and before the
    // move takes the tag out of `rep`.
    first.note(rep.tag, vocabulary.size());
    vocabulary.push_back(std::move(rep));
  }
  return mapping;
}

Reconciled reconcile_tags(std::span<const Rep> vocabulary, float threshold) {
  std::vector<Rep> order(vocabulary.begin(), vocabulary.end());
  sort_reps_by_count(order);
  Reconciled out;
  FirstRows first(out.vocabulary);
  for (Rep& row : order) {
    // Only rows already accepted are compared, so the first row is kept whatever the threshold.
    // Two rows sharing a tag can both survive if they score below it, and the mapping then holds
    // the entry written last.
    std::optional<Best> best = nearest_row(out.vocabulary, row.vec);
    if (best && best->score >= threshold) {
      const std::string target = out.vocabulary[best->row].tag;
      Rep& into = out.vocabulary[*first.find(target)];
      into.count = saturating_add(into.count, row.count);
      out.mapping[row.tag] = target;
      continue;
    }
    out.mapping[row.tag] = row.tag;
    first.note(row.tag, out.vocabulary.size());
    out.vocabulary.push_back(std::move(row));
  }
  return out;
}

std::vector<std::string> promoted_tags(std::span<const Rep> vocabulary, uint32_t min_count) {
  std::vector<std::string> tags;
  for (const Rep& r : vocabulary) {
    if (r.count >= min_count) tags.push_back(r.tag);
  }
  std::sort(tags.begin(), tags.end());
  return tags;
}

}  // namespace vesk::text_head
