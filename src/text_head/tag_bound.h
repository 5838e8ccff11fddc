// Tag bounding: keeps a host's stream of free-form tags from growing without bound by snapping
// each new tag onto the nearest representative of a vocabulary, or making it a representative.
//
// The host owns the vocabulary (`Rep` rows: tag, recurrence count, embedding) and hands it over
// with the tags emitted since the last call; nothing here keeps state between calls.
//
//   BoundInput in = *parse_bound_input(text);
//   std::map<std::string, uint32_t> batch = count_emitted(in.emitted);
//   std::vector<std::string> fresh = unknown_emitted_tags(batch, in.vocabulary);
//   ... embed `fresh` into `vectors` ...
//   std::vector<Rep> reps = collect_reps(batch, fresh, vectors);
//   TagMapping mapping = absorb_tags(in.vocabulary, reps, threshold);
//
// Tags are compared byte for byte everywhere (no trimming, no case folding) and ordered by their
// bytes as unsigned values, a prefix before its extensions.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk::text_head {

// One vocabulary row: a tag, how many times it has been emitted, and its embedding.
struct Rep {
  std::string tag;
  uint32_t count = 0;
  std::vector<float> vec;

  bool operator==(const Rep&) const = default;
};

// The input document of a bounding run.
struct BoundInput {
  std::vector<Rep> vocabulary;        // in the host's order
  std::vector<std::string> emitted;   // repeats allowed and counted
};

// Emitted (or, when reconciling, vocabulary) tag to the tag of its representative.
using TagMapping = std::map<std::string, std::string>;

// Reads the input document: an object {"vocabulary": [...], "emitted": [...]} (both optional) or
// the array [vocabulary, emitted]; each row an object {"tag", "count" (default 0), "vec"} or the
// array [tag, count, vec]. The error is the JSON reader's positioned message, for example
// "missing field `vec` at line 1 column 30".
Result<BoundInput> parse_bound_input(std::string_view text);

// The sum of the products of the components over the common leading positions, added in 32-bit
// floating point in index order from zero. An empty vector scores 0 against any vector.
float tag_similarity(std::span<const float> a, std::span<const float> b);

// Each distinct emitted string with its number of occurrences (saturating at 2^32 - 1).
std::map<std::string, uint32_t> count_emitted(std::span<const std::string> emitted);

// The distinct strings of the batch that no vocabulary row carries, in ascending order.
std::vector<std::string> unknown_emitted_tags(const std::map<std::string, uint32_t>& batch,
                                              std::span<const Rep> vocabulary);

// One rep per distinct emitted string in ascending order, counted by its occurrences in the
// batch. `fresh[i]` gets `vectors[i]`; strings without a vector (not fresh, or beyond the end of
// `vectors`) get an empty one.
std::vector<Rep> collect_reps(const std::map<std::string, uint32_t>& batch,
                              std::span<const std::string> fresh,
                              std::span<const std::vector<float>> vectors);

// Copies of the reps that carry a vector, in their order.
std::vector<Rep> clone_embedded_reps(std::span<const Rep> reps);

// The processing order: count descending, then tag ascending; stable.
void sort_reps_by_count(std::vector<Rep>& reps);

// Takes the reps in processing order. A rep whose tag a vocabulary row carries raises the first
// such row's count. Otherwise the row of highest similarity wins (the later row among equal
// scores); at or above `threshold` the rep's count goes to the first row carrying the winner's
// tag, else the rep is appended as a new row. Rows appended here match later reps. Counts add up
// in place and stop at 2^32 - 1. A NaN threshold absorbs nothing by score.
TagMapping absorb_tags(std::vector<Rep>& vocabulary, std::vector<Rep> batch, float threshold);

// The result of re-clustering a vocabulary against itself.
struct Reconciled {
  TagMapping mapping;           // every vocabulary tag to its representative
  std::vector<Rep> vocabulary;  // the representatives with the counts they absorbed
};

// Feeds the rows, in processing order, into a list that starts empty: each row joins the list's
// best row when the score reaches `threshold` (no exact-match step), else is appended to it.
Reconciled reconcile_tags(std::span<const Rep> vocabulary, float threshold);

// The tags of the rows counted at least `min_count` times, in ascending order, one entry per
// qualifying row.
std::vector<std::string> promoted_tags(std::span<const Rep> vocabulary, uint32_t min_count);

}  // namespace vesk::text_head
