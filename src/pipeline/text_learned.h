// The learned part of the text road: the text head's votes for a text, or, for a text that the
// deterministic stage already settled, only its document embedding.
//
// run_text_stages (item_road.h) calls run_learned_text_stage after its deterministic part; any
// road that has a text to score (typed or extracted text at weight 1.0, OCR text at 0.5) goes
// through run_text_stages, which is the one entry for other stages. The step runs only when the
// pipeline holds a text head and the trimmed text has at least 4 characters:
//
//   text neither settled nor one value -> the head's "head:{id}" votes (or one "error:{}" vote)
//                                         and the text's embedding
//   settled or one value, >= 12 chars  -> the embedding of the text with its credentials
//                                         masked (or one "embed_error:{}" vote)
//
// With raw vectors asked for, the embedding entry also carries one chunk vector per window of a
// long text (record_text.h). Which embedding an item keeps is the item road's choice.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "fusion/vote.h"
#include "pipeline/pipeline.h"
#include "record/record.h"
#include "text/secrets.h"
#include "text_head/head.h"

namespace vesk {

// Minimum trimmed length, in characters, for any learned step on a text, and for embedding a
// text that the head does not score.
inline constexpr size_t kMinHeadChars = 4;
inline constexpr size_t kMinEmbedChars = 12;

// What the deterministic part found out about the text.
struct TextSettlement {
  bool settled = false;       // a "rule:" vote scored at least 0.9
  bool single_value = false;  // the text is one atomic value
};

// Whether the votes settle a text: some vote of at least 0.9 whose signal starts with "rule:".
bool settles_text(const std::vector<Vote>& votes);

// What the learned step gives for one text: nothing when it does not run.
struct LearnedText {
  std::vector<Vote> votes;
  std::optional<EmbeddingEntry> embedding;
  uint64_t ms = 0;  // Stage B time
};

// The learned step for one text (see the top of this file); `hits` are the text's credentials.
// Never fails: a failure becomes one zero-score `unsorted` vote.
LearnedText run_learned_text_stage(const Pipeline& pipeline, std::string_view text, float weight,
                                   TextSettlement settlement, const std::vector<SecretHit>& hits);

// The document embeddings of the windows of a long text (chunk_long_text), one batch with the
// head's encoder; none, without touching the model, when the text has no windows.
Result<std::vector<std::vector<float>>> embed_text_chunks(const TextHead& head,
                                                          std::string_view text);

}  // namespace vesk
