// `vesk tags bound` and `vesk tags vectors`.
//
// `tags bound` reads one document {"vocabulary": [...], "emitted": [...]} on standard input, snaps
// each emitted tag onto a representative of the vocabulary (or makes it one), embedding only the
// tags the vocabulary does not know, and prints the reply: the mapping, the newly embedded rows,
// the counts, and the representatives that recurred at least --min-count times. With --reconcile
// it re-clusters the vocabulary against itself instead. `tags vectors` prints every searchable
// tag with the embedding of its gloss.
//
// Both print one JSON document (indented, or on one line with --compact) and a line feed, and
// print nothing on standard output when they fail.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "cli/cli.h"
#include "text_head/tag_bound.h"

namespace vesk::cli {

// What `tags bound` replies.
struct BoundReport {
  std::vector<text_head::Rep> added;       // the newly embedded reps, ascending by tag
  std::vector<text_head::Rep> vocabulary;  // the final vocabulary
  text_head::TagMapping mapping;
  uint64_t dim = 0;
  std::string model_version;
  float threshold = 0.85f;
  uint32_t min_count = 2;
};

// One rep as {"count", "tag", "vec"}, the components widened to 64 bits.
json::Value rep_to_json(const text_head::Rep& rep);

// The reply document: added, counts, dim, mapping, min_count, model_version, promoted, threshold,
// vocabulary_size; without the final line feed.
std::string render_bound_report(const BoundReport& report, bool compact);

// The rows {"tag", "vec"} of the vector table; the shorter list decides their number.
json::Array tag_vector_rows(std::span<const std::string> tags,
                            std::span<const std::vector<float>> vectors);

Status run_tags_bound(const TagsBound& args);
Status run_tags_vectors(const TagsVectors& args);

}  // namespace vesk::cli
