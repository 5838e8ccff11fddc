#include "pipeline/text_learned.h"

#include <algorithm>
#include <iterator>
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

// Makes `vector` the item's text embedding unless it has one; with raw vectors, the windows of
// `chunk_source` go along as chunks (a failure there only drops them).
void keep_text_embedding(const Pipeline& pipeline, const std::vector<float>& vector,
                         std::string_view chunk_source, ItemScratch& scratch) {
  if (scratch.embeddings.text) return;
  const TextHead& head = *pipeline.text_head;
  std::vector<std::vector<float>> chunks;
  if (pipeline.options.vectors) {
    if (auto c = embed_text_chunks(head, chunk_source)) chunks = std::move(*c);
  }
  scratch.embeddings.text =
      make_text_embedding_entry(head.version, vector, chunks, pipeline.options.vectors);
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

void run_learned_text_stage(const Pipeline& pipeline, std::string_view text, float weight,
                            TextSettlement settlement, const std::vector<SecretHit>& hits,
                            ItemScratch& scratch) {
  if (!pipeline.text_head) return;
  const size_t chars = utf8::count_chars(unicode::trim(text));
  if (chars < kMinHeadChars) return;
  Stopwatch clock;
  const TextHead& head = *pipeline.text_head;
  if (!settlement.settled && !settlement.single_value) {
    if (Result<text_head::TextHeadScores> scores = text_head::score_text_head(head, text, weight)) {
      scratch.votes.insert(scratch.votes.end(), std::make_move_iterator(scores->votes.begin()),
                           std::make_move_iterator(scores->votes.end()));
      if (!scratch.embeddings.text) {
        const std::string masked =
            pipeline.options.vectors ? mask_secrets(text, hits) : std::string();
        keep_text_embedding(pipeline, scores->embedding, masked, scratch);
      }
    } else {
      scratch.votes.push_back(failure_vote("error:", scores.error()));
    }
  } else if (!scratch.embeddings.text && chars >= kMinEmbedChars) {
    const std::string masked = mask_secrets(text, hits);
    if (Result<std::vector<float>> e = text_head::embed_item_text(head, masked)) {
      keep_text_embedding(pipeline, *e, masked, scratch);
    } else {
      scratch.votes.push_back(failure_vote("embed_error:", e.error()));
    }
  }
  scratch.timing.stage_b += clock.elapsed_ms();
}

Result<std::vector<std::vector<float>>> embed_text_chunks(const TextHead& head,
                                                          std::string_view text) {
  const std::vector<std::string> windows = chunk_long_text(text);
  if (windows.empty()) return std::vector<std::vector<float>>{};
  return text_head::embed_documents(head.encoder, windows);
}

}  // namespace vesk
