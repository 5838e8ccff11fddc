/*
 * Checks how fuse_votes turns category votes into one decision plus a provenance trail, and checks
 * the rounding and number printing that the results rely on. The central test is a table: each row
 * gives votes and a taxonomy, and states the decision and the notes expected after the per-vote
 * provenance entries. Votes from the A stages act as deterministic and those from the B stages as
 * learned. Row order within `votes` matters, because several ties are settled in favor of the
 * later vote.
 */
#include "fusion/fusion.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vesk {
namespace fusion_test {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Keeps the given order and any repeated ids, which the duplicate `receipt` in with_unsorted()
// needs.
Taxonomy make_taxonomy(std::vector<std::pair<std::string, float>> thresholds) {
  Taxonomy t;
  for (auto& [id, threshold] : thresholds) {
    Category c;
    c.id = id;
    c.threshold = threshold;
    t.categories.push_back(c);
  }
  return t;
}

// Thresholds in the style of the built-in taxonomy: `unsorted` never reviews.
const Taxonomy& with_unsorted() {
  // Static, so the pointers that the table rows keep stay valid. With a threshold of 0, a
  // confidence of 0 is not below it, which is why a lone zero-score `unsorted` vote passes without
  // review.
  static const Taxonomy t = make_taxonomy({{"unsorted", 0.0f},
                                           {"api_key", 0.6f},
                                           {"code", 0.4f},
                                           {"url", 0.4f},
                                           {"note_prose", 0.35f},
                                           {"photo", 0.3f},
                                           {"screenshot", 0.3f},
                                           {"receipt", 0.98f},
                                           {"receipt", 0.1f}});  // only the first one counts
  return t;
}

// Leaves `unsorted` without a threshold of its own, so the fallback of 0.5 applies and the same
// zero-score vote needs review.
const Taxonomy& without_unsorted() {
  static const Taxonomy t = make_taxonomy({{"code", 0.4f}, {"url", 0.4f}});
  return t;
}

Vote at(const char* cat, const char* signal, float score, Stage stage) {
  return make_vote(cat, signal, score, stage);
}

// Builds an entry the fusion step itself adds, as opposed to one copied from a vote; the stage
// tells them apart.
ProvenanceEntry note(std::string signal, float score) {
  return ProvenanceEntry{Stage::CFusion, std::move(signal), score};
}

// `taxonomy` is a pointer so that rows can share the two static taxonomies. `decision` lists
// primary, combined scores, confidence and the review flag, in that order.
struct FusionCase {
  const char* name;
  std::vector<Vote> votes;
  const Taxonomy* taxonomy;
  CategoryDecision decision;
  std::vector<ProvenanceEntry> notes;  // provenance after the one entry per vote
};

TEST(FuseVotes, DecisionTable) {
  const Taxonomy* tx = &with_unsorted();
  // In a disagreement the learned side must exceed the deterministic score by more than 0.15: 0.56
  // beats 0.4, but 0.65 does not beat 0.5. The winner's combined score is then reduced, to 0.5 *
  // 0.95 = 0.475 when the deterministic side holds and to 0.56 * 0.9 = 0.504 when the learned side
  // wins. A deterministic score of 0.4 still takes part and 0.39 does not.
  const std::vector<FusionCase> cases = {
      {"no votes", {}, tx, {"unsorted", {}, 0.0f, true}, {note("no_votes", 0.0f)}},
      {"only a zero-score error vote, unsorted threshold 0",
       {at("unsorted", "error:head failed", 0.0f, Stage::BText)},
       tx,
       {"unsorted", {{"unsorted", 0.0f}}, 0.0f, false},
       {}},
      {"only a zero-score error vote, taxonomy without unsorted",
       {at("unsorted", "error:head failed", 0.0f, Stage::BText)},
       &without_unsorted(),
       {"unsorted", {{"unsorted", 0.0f}}, 0.0f, true},
       {note("below_threshold:unsorted<0.5", 0.0f)}},
      {"noisy-or of two votes for one category",
       {at("code", "rule:code", 0.6f, Stage::AText), at("code", "rule:braces", 0.5f, Stage::AText)},
       tx,
       {"code", {{"code", 0.8f}}, 0.8f, false},
       {}},
      {"deterministic win beats a stronger learned vote",
       {at("api_key", "secret:aws", 0.95f, Stage::AText),
        at("note_prose", "centroid:note_prose", 0.99f, Stage::BText)},
       tx,
       {"api_key", {{"api_key", 0.95f}, {"note_prose", 0.99f}}, 0.95f, false},
       {note("deterministic_win:secret:aws", 0.95f)}},
      {"equal deterministic wins: the later vote",
       {at("url", "rule:url", 0.97f, Stage::AText), at("code", "magic:x", 0.97f, Stage::AFile)},
       tx,
       {"code", {{"code", 0.97f}, {"url", 0.97f}}, 0.97f, false},
       {note("deterministic_win:magic:x", 0.97f)}},
      {"the highest deterministic win, not the last one",
       {at("photo", "exif:camera", 0.99f, Stage::AImage), at("url", "rule:url", 0.96f, Stage::AText)},
       tx,
       {"photo", {{"photo", 0.99f}, {"url", 0.96f}}, 0.99f, false},
       {note("deterministic_win:exif:camera", 0.99f)}},
      {"disagreement at the margin: 0.65 is not above 0.5 + 0.15",
       {at("code", "rule:code", 0.5f, Stage::AText), at("url", "centroid:url", 0.65f, Stage::BText)},
       tx,
       {"code", {{"code", 0.5f}, {"url", 0.65f}}, 0.475f, false},
       {note("disagreement:a=code,b=url->code", 0.475f)}},
      {"learned vote wins a disagreement",
       {at("code", "rule:code", 0.4f, Stage::AText), at("url", "centroid:url", 0.56f, Stage::BText)},
       tx,
       {"url", {{"code", 0.4f}, {"url", 0.56f}}, 0.504f, false},
       {note("disagreement:a=code,b=url->url", 0.504f)}},
      {"equal learned votes: the later one is the learned side (agrees here)",
       {at("photo", "hint:exif", 0.7f, Stage::AImage),
        at("screenshot", "clip:screenshot", 0.8f, Stage::BImage),
        at("photo", "clip:photo", 0.8f, Stage::BImage)},
       tx,
       {"photo", {{"photo", 0.94f}, {"screenshot", 0.8f}}, 0.94f, false},
       {}},
      {"equal learned votes: the later one is the learned side (disagrees here)",
       {at("photo", "hint:exif", 0.7f, Stage::AImage),
        at("photo", "clip:photo", 0.8f, Stage::BImage),
        at("screenshot", "clip:screenshot", 0.8f, Stage::BImage)},
       tx,
       {"photo", {{"photo", 0.94f}, {"screenshot", 0.8f}}, 0.893f, false},
       {note("disagreement:a=photo,b=screenshot->photo", 0.893f)}},
      {"a zero-score learned error vote still disagrees",
       {at("code", "rule:code", 0.6f, Stage::AText), at("unsorted", "error:x", 0.0f, Stage::BText)},
       tx,
       {"code", {{"code", 0.6f}, {"unsorted", 0.0f}}, 0.57f, false},
       {note("disagreement:a=code,b=unsorted->code", 0.57f)}},
      {"deterministic vote below 0.4 takes no part",
       {at("code", "rule:code", 0.39f, Stage::AText), at("url", "centroid:url", 0.7f, Stage::BText)},
       tx,
       {"url", {{"code", 0.39f}, {"url", 0.7f}}, 0.7f, false},
       {}},
      {"agreeing deterministic and learned votes leave no note",
       {at("code", "rule:code", 0.5f, Stage::AText), at("code", "centroid:code", 0.5f, Stage::BText)},
       tx,
       {"code", {{"code", 0.75f}}, 0.75f, false},
       {}},
      {"equal combined values: the later key",
       {at("url", "rule:url", 0.7f, Stage::AText), at("code", "rule:code", 0.7f, Stage::AText)},
       tx,
       {"url", {{"code", 0.7f}, {"url", 0.7f}}, 0.7f, false},
       {}},
      {"primary not in the taxonomy: threshold 0.5 against the unrounded confidence",
       {at("mystery", "rule:m", 0.4996f, Stage::AText)},
       tx,
       {"unsorted", {{"mystery", 0.5f}}, 0.5f, true},
       {note("below_threshold:mystery<0.5", 0.5f)}},
      {"confidence equal to the threshold passes",
       {at("mystery", "rule:m", 0.5f, Stage::AText)},
       tx,
       {"mystery", {{"mystery", 0.5f}}, 0.5f, false},
       {}},
      {"threshold printed with its shortest digits",
       {at("note_prose", "centroid:note_prose", 0.3f, Stage::BText)},
       tx,
       {"unsorted", {{"note_prose", 0.3f}}, 0.3f, true},
       {note("below_threshold:note_prose<0.35", 0.3f)}},
      {"deterministic win below its category's threshold (first category of that id)",
       {at("receipt", "ocr:total", 0.97f, Stage::AImage)},
       tx,
       {"unsorted", {{"receipt", 0.97f}}, 0.97f, true},
       {note("deterministic_win:ocr:total", 0.97f), note("below_threshold:receipt<0.98", 0.97f)}},
      {"scores clamped only inside the combination",
       {at("url", "rule:url", 1.5f, Stage::AText), at("code", "centroid:code", -0.3f, Stage::BText)},
       tx,
       {"url", {{"code", 0.0f}, {"url", 1.0f}}, 1.5f, false},
       {note("deterministic_win:rule:url", 1.5f)}},
      {"infinite learned score is clamped to 1",
       {at("code", "centroid:code", kInf, Stage::BText)},
       tx,
       {"code", {{"code", 1.0f}}, 1.0f, false},
       {}},
      {"a NaN learned score counts as 0",
       {at("code", "rule:code", 0.5f, Stage::AText),
        at("note_prose", "centroid:note_prose", kNaN, Stage::BText)},
       tx,
       {"code", {{"code", 0.5f}, {"note_prose", 0.0f}}, 0.475f, false},
       {note("disagreement:a=code,b=note_prose->code", 0.475f)}},
      {"a NaN deterministic score neither wins nor poisons its category",
       {at("url", "rule:url", kNaN, Stage::AText), at("url", "rule:url2", 0.6f, Stage::AText),
        at("code", "rule:code", 0.5f, Stage::AText)},
       tx,
       {"url", {{"code", 0.5f}, {"url", 0.6f}}, 0.6f, false},
       {}},
  };

  // Rows are independent, but a failed ASSERT ends the whole test, so the rows after it do not
  // run.
  for (const FusionCase& c : cases) {
    SCOPED_TRACE(c.name);
    FusionResult r = fuse_votes(c.votes, *c.taxonomy);
    EXPECT_EQ(r.decision.primary, c.decision.primary);
    // Scores and confidence are compared exactly, which works because the results are rounded to
    // three decimals: 0.94 * 0.95 = 0.893 equals the literal 0.893f. The threshold test happens
    // before that rounding, so 0.4996 is shown as 0.5 and still fails a threshold of 0.5.
    EXPECT_EQ(r.decision.scores, c.decision.scores);
    EXPECT_EQ(r.decision.confidence, c.decision.confidence);
    EXPECT_EQ(r.decision.needs_review, c.decision.needs_review);

    // Must hold before going on: the loop indexes one entry per vote, and the tail below starts at
    // that same position.
    ASSERT_EQ(r.provenance.size(), c.votes.size() + c.notes.size());
    for (size_t i = 0; i < c.votes.size(); ++i) {
      EXPECT_EQ(r.provenance[i].stage, c.votes[i].stage);
      EXPECT_EQ(r.provenance[i].signal, c.votes[i].signal);
      // The rows check just that no NaN leaks through here; exact provenance scores are covered by
      // the separate tests below.
      EXPECT_FALSE(std::isnan(r.provenance[i].score));
    }
    // What remains after the vote entries are the fusion notes, compared as a whole so that their
    // order counts: a deterministic win is noted before a missed threshold.
    std::vector<ProvenanceEntry> tail(r.provenance.begin() + c.votes.size(), r.provenance.end());
    EXPECT_EQ(tail, c.notes);
  }
}

TEST(FuseVotes, NaNVoteShowsZeroInProvenance) {
  // The lone vote is learned and NaN, so it must count as 0 in the trail and in the confidence
  // alike.
  FusionResult r = fuse_votes({at("code", "centroid:code", kNaN, Stage::BText)}, with_unsorted());
  ASSERT_FALSE(r.provenance.empty());
  EXPECT_EQ(r.provenance[0].score, 0.0f);
  EXPECT_EQ(r.decision.confidence, 0.0f);
  EXPECT_EQ(r.decision.primary, "unsorted");  // 0 is below the threshold of `code`
}

// Halves move away from zero on both sides, so 0.0005 becomes 0.001 and -0.0005 becomes -0.001.
// The value 1.2345e-4 is about 0.12 thousandths and drops to 0.
TEST(Rounding, ThreeDecimalsHalfAwayFromZero) {
  struct Case {
    float in, out;
  };
  const Case cases[] = {{0.12345f, 0.123f}, {0.0005f, 0.001f}, {-0.0005f, -0.001f},
                        {0.9996f, 1.0f},    {0.25f, 0.25f},    {1.2345e-4f, 0.0f}};
  for (const Case& c : cases) EXPECT_EQ(round3(c.in), c.out) << c.in;
  // round3 passes NaN through, so turning a NaN vote into 0 has to happen outside it. NaN is
  // unequal to itself, hence isnan instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(round3(kNaN)));

  // Keys stay attached to their own values: `a` goes from 0.6666 to 0.667 and `b` from 0.12345 to
  // 0.123, whatever order they were given in.
  ScoreMap rounded = round_scores({{"b", 0.12345f}, {"a", 0.6666f}});
  EXPECT_EQ(rounded, (ScoreMap{{"a", 0.667f}, {"b", 0.123f}}));
}

TEST(VotesToProvenance, KeepsOrderStageSignalAndRoundsScore) {
  std::vector<Vote> votes = {at("url", "rule:url", 0.12345f, Stage::AText),
                             at("code", "clip:x", 0.9999f, Stage::BImage)};
  // The entries follow the votes, `url` before `code`, without sorting by category, and the
  // category itself is not carried over. 0.9999 rounds up to a full 1.
  std::vector<ProvenanceEntry> expected = {{Stage::AText, "rule:url", 0.123f},
                                           {Stage::BImage, "clip:x", 1.0f}};
  EXPECT_EQ(votes_to_provenance(votes), expected);
}

// The below_threshold notes contain thresholds as text, so 0.35f has to print as 0.35 and not as
// the longer expansion of its binary value.
TEST(PlainDecimal, ShortestWithoutExponentOrTrailingZeros) {
  struct Case {
    float in;
    const char* out;
  };
  // The extremes would normally print with an exponent. 2e13 has no exact float, so the expected
  // text is the shortest digits that identify the value, padded with zeros, and not the exact
  // integer the float holds. Whole numbers lose the decimal point, but 10 keeps its zero.
  const Case cases[] = {{0.4f, "0.4"},       {0.35f, "0.35"},          {1.0f, "1"},
                        {0.0f, "0"},         {-0.5f, "-0.5"},          {10.0f, "10"},
                        {123.25f, "123.25"}, {1e-7f, "0.0000001"},     {0.98f, "0.98"},
                        {2e13f, "20000000000000"}, {1.5e-6f, "0.0000015"}};
  for (const Case& c : cases) EXPECT_EQ(plain_decimal_f32(c.in), c.out) << c.out;
}

}  // namespace fusion_test
}  // namespace vesk
