/*
 * Runs the learned text head on one text and returns its votes, embedding entry and elapsed time.
 * A text that is neither settled nor a single value is scored, which yields votes and embedding in
 * one pass; otherwise only an embedding is made, from the masked text. Errors from scoring or
 * embedding come back as votes, not as a failed result.
 */
#include "pipeline/text_learned.h"

#include <algorithm>
#include <string>

#include "base/clock.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "record/record_text.h"
#include "text/masking.h"

namespace vesk {
namespace {

constexpr float kSettlingScore = 0.9f;
constexpr std::string_view kRulePrefix = "rule:";

// The text embedding entry of `vector`; with raw vectors, the windows of `chunk_source` go along
// as chunks (a failure there only drops them).
EmbeddingEntry text_embedding(const Pipeline& pipeline, const std::vector<float>& vector,
                              std::string_view chunk_source) {
  // Dereferenced unchecked, so callers must first make sure the text head is loaded.
  const TextHead& head = *pipeline.text_head;
  std::vector<std::vector<float>> chunks;
  if (pipeline.options.vectors) {
    if (auto c = embed_text_chunks(head, chunk_source)) chunks = std::move(*c);
  }
  return make_text_embedding_entry(head.version, vector, chunks, pipeline.options.vectors);
}

Vote failure_vote(std::string_view prefix, const std::string& error) {
  return make_vote("unsorted", std::string(prefix) + error, 0.0f, Stage::BText);
}

}  // namespace

bool settles_text(const std::vector<Vote>& votes) {
  return std::any_of(votes.begin(), votes.end(), [](const Vote& v) {
    return v.score >= kSettlingScore && v.signal.starts_with(kRulePrefix);
  });
}

LearnedText run_learned_text_stage(const Pipeline& pipeline, std::string_view text, float weight,
                                   TextSettlement settlement, const std::vector<SecretHit>& hits) {
  LearnedText out;
  if (!pipeline.text_head) return out;
  const size_t chars = utf8::count_chars(unicode::trim(text));
  // Length is counted in characters after trimming, so surrounding whitespace cannot lift a text
  // over the minimum.
  if (chars < kMinHeadChars) return out;
  Stopwatch clock;
  const TextHead& head = *pipeline.text_head;
  if (!settlement.settled && !settlement.single_value) {
    if (Result<text_head::TextHeadScores> scores = text_head::score_text_head(head, text, weight)) {
      out.votes = std::move(scores->votes);
      // Only the chunk windows read this copy, so masking is skipped when raw vectors are off.
      const std::string masked = pipeline.options.vectors ? mask_secrets(text, hits) : std::string();
      out.embedding = text_embedding(pipeline, scores->embedding, masked);
    } else {
      out.votes.push_back(failure_vote("error:", scores.error()));
    }
  } else if (chars >= kMinEmbedChars) {
    // Masked whatever the options, because this copy is itself embedded as well as chunked.
    const std::string masked = mask_secrets(text, hits);
    if (Result<std::vector<float>> e = text_head::embed_item_text(head, masked)) {
      out.embedding = text_embedding(pipeline, *e, masked);
    } else {
      out.votes.push_back(failure_vote("embed_error:", e.error()));
    }
  }
  out.ms = clock.elapsed_ms();
  return out;
}

Result<std::vector<std::vector<float>>> embed_text_chunks(const TextHead& head,
                                                          std::string_view text) {
  const std::vector<std::string> windows = chunk_long_text(text);
  // No windows is a success with no chunks, and the encoder is not run.
  if (windows.empty()) return std::vector<std::vector<float>>{};
  return text_head::embed_documents(head.encoder, windows);
}

}  // namespace vesk
