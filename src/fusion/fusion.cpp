#include "fusion/fusion.h"

#include <cmath>
#include <optional>

#include "base/json.h"

namespace vesk {
namespace {

constexpr float kOutrightWin = 0.95f;     // deterministic win; also the factor when A holds
constexpr float kDisagreeMin = 0.4f;      // minimum deterministic score in a disagreement
constexpr float kLearnedMargin = 0.15f;   // how far the learned vote must lead to win
constexpr float kLearnedFactor = 0.9f;    // confidence factor when the learned vote wins
constexpr float kDefaultThreshold = 0.5f; // primary not in the taxonomy
constexpr float kRoundScale = 1000.0f;

// A NaN score would otherwise win every comparison it takes part in and leave a null
// confidence; it carries no evidence, so it counts as 0.
float sanitize(float score) { return std::isnan(score) ? 0.0f : score; }

float clamp01(float x) {
  if (x < 0.0f) return 0.0f;
  if (x > 1.0f) return 1.0f;
  return x;
}

// The highest-scoring vote among those `pick` accepts; on equal scores the later one.
template <class Pred>
const Vote* strongest(const std::vector<Vote>& votes, Pred pick) {
  const Vote* best = nullptr;
  for (const Vote& v : votes) {
    if (!pick(v)) continue;
    if (best == nullptr || v.score >= best->score) best = &v;
  }
  return best;
}

}  // namespace

float round3(float x) { return std::roundf(x * kRoundScale) / kRoundScale; }

std::vector<ProvenanceEntry> votes_to_provenance(const std::vector<Vote>& votes) {
  std::vector<ProvenanceEntry> out;
  out.reserve(votes.size());
  for (const Vote& v : votes) out.push_back(ProvenanceEntry{v.stage, v.signal, round3(v.score)});
  return out;
}

ScoreMap round_scores(const ScoreMap& combined) {
  ScoreMap out;
  for (const auto& [id, value] : combined) out.emplace_hint(out.end(), id, round3(value));
  return out;
}

std::string plain_decimal_f32(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  json::ShortestDecimal d = json::shortest_f32(v);
  std::string out;
  if (d.negative) out += '-';
  const std::string& digits = d.digits;
  const int n = static_cast<int>(digits.size());
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.exponent - 1), '0');
    out += digits;
  } else {
    const int int_len = d.exponent + 1;
    if (n <= int_len) {
      out += digits;
      out.append(static_cast<size_t>(int_len - n), '0');
    } else {
      out.append(digits, 0, static_cast<size_t>(int_len));
      out += '.';
      out.append(digits, static_cast<size_t>(int_len));
    }
  }
  return out;
}

FusionResult fuse_votes(const std::vector<Vote>& raw_votes, const Taxonomy& taxonomy) {
  std::vector<Vote> votes = raw_votes;
  for (Vote& v : votes) v.score = sanitize(v.score);

  FusionResult result;
  result.provenance = votes_to_provenance(votes);

  // Noisy-OR of the clamped scores per category; a zero score still creates its key.
  ScoreMap combined;
  for (const Vote& v : votes) {
    float& current = combined[v.category];
    current = 1.0f - (1.0f - clamp01(v.score)) * (1.0f - current);
  }

  if (votes.empty()) {
    result.decision = CategoryDecision{"unsorted", {}, 0.0f, true};
    result.provenance.push_back(ProvenanceEntry{Stage::CFusion, "no_votes", 0.0f});
    return result;
  }

  // Provisional primary: the largest combined value; equal values go to the later key.
  auto top = combined.begin();
  for (auto it = combined.begin(); it != combined.end(); ++it) {
    if (it->second >= top->second) top = it;
  }
  std::string primary = top->first;
  float confidence = top->second;

  const Vote* outright = strongest(votes, [](const Vote& v) {
    return is_deterministic(v.stage) && v.score >= kOutrightWin;
  });
  if (outright != nullptr) {
    primary = outright->category;
    confidence = outright->score;
    result.provenance.push_back(ProvenanceEntry{
        Stage::CFusion, "deterministic_win:" + outright->signal, round3(confidence)});
  } else {
    const Vote* a = strongest(votes, [](const Vote& v) {
      return is_deterministic(v.stage) && v.score >= kDisagreeMin;
    });
    const Vote* b = strongest(votes, [](const Vote& v) { return is_learned(v.stage); });
    if (a != nullptr && b != nullptr && a->category != b->category) {
      const float a_with_margin = a->score + kLearnedMargin;
      if (b->score > a_with_margin) {
        primary = b->category;
        confidence = kLearnedFactor * combined[b->category];
      } else {
        primary = a->category;
        confidence = kOutrightWin * combined[a->category];
      }
      result.provenance.push_back(ProvenanceEntry{
          Stage::CFusion, "disagreement:a=" + a->category + ",b=" + b->category + "->" + primary,
          round3(confidence)});
    }
  }

  const Category* category = taxonomy.find_category(primary);
  const float threshold = category != nullptr ? category->threshold : kDefaultThreshold;
  const bool below = threshold > confidence;
  if (below) {
    result.provenance.push_back(ProvenanceEntry{
        Stage::CFusion, "below_threshold:" + primary + "<" + plain_decimal_f32(threshold),
        round3(confidence)});
    primary = "unsorted";
  }

  result.decision.primary = std::move(primary);
  result.decision.scores = round_scores(combined);
  result.decision.confidence = round3(confidence);
  result.decision.needs_review = below;
  return result;
}

}  // namespace vesk
