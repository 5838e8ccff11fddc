// Fusion: turns all votes of one item into its category decision.
//
// Fusion is a pure function of the vote list (in the order the stages produced it; the order
// breaks ties) and the taxonomy (which supplies per-category thresholds). All arithmetic is done
// in single precision, and every score that leaves fusion is rounded to three decimals.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "fusion/vote.h"
#include "taxonomy/taxonomy.h"

namespace vesk {

// Per-category scores, keys in byte-wise ascending order.
using ScoreMap = std::map<std::string, float>;

// The record's `category` object.
struct CategoryDecision {
  std::string primary;
  ScoreMap scores;          // rounded to three decimals
  float confidence = 0.0f;  // rounded to three decimals
  bool needs_review = false;

  bool operator==(const CategoryDecision&) const = default;
};

struct FusionResult {
  CategoryDecision decision;
  // One entry per vote in vote order, then at most one deterministic-win or disagreement note,
  // then at most one below-threshold note.
  std::vector<ProvenanceEntry> provenance;
};

// roundf(x * 1000) / 1000 in single precision: half away from zero (0.0005 gives 0.001).
float round3(float x);

// One entry per vote, in vote order: the vote's stage, signal and score rounded to three
// decimals. The category is not carried over.
std::vector<ProvenanceEntry> votes_to_provenance(const std::vector<Vote>& votes);

// The same keys in the same order, each value rounded to three decimals.
ScoreMap round_scores(const ScoreMap& combined);

// The shortest plain decimal that reads back as `v`: no exponent, no trailing zeros and no
// point on integral values (0.4 -> "0.4", 1.0 -> "1", 1e-7 -> "0.0000001").
std::string plain_decimal_f32(float v);

// Combines the votes into the decision:
//  - per category, a noisy-OR of the scores clamped to [0, 1];
//  - a deterministic vote of 0.95 or more wins outright with its own score as confidence;
//  - otherwise the strongest deterministic vote (>= 0.4) holds against the strongest learned
//    vote for another category unless the learned one exceeds it by more than 0.15;
//  - a confidence below the primary's threshold (0.5 for a category the taxonomy lacks)
//    turns the primary into "unsorted" and sets `needs_review`.
// A NaN score counts as 0 everywhere, its provenance entry included.
FusionResult fuse_votes(const std::vector<Vote>& votes, const Taxonomy& taxonomy);

}  // namespace vesk
