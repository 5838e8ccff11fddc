/*
 * Scores a decoded image with the pipeline's image head and repackages the result as votes,
 * optional tags, an embedding and the time taken.
 */
#include "pipeline/image_learned.h"

#include "base/clock.h"
#include "image_head/image_head.h"
#include "record/record_text.h"

namespace vesk {

ImageHeadFindings run_image_head(const Pipeline& pipeline, const Image& image) {
  ImageHeadFindings out;
  Stopwatch stage_b;
  const ImageHead& head = *pipeline.image_head;
  Result<ImageHeadScores> scored = score_image(head, image);
  if (!scored) {
    // Tags and embedding stay empty on this path, but the time is still recorded.
    out.votes.push_back(make_vote("unsorted", "error:" + scored.error(), 0.0f, Stage::BImage));
  } else {
    out.votes = std::move(scored->votes);
    if (pipeline.options.image_tags) out.tags = std::move(scored->tags);
    out.embedding = make_embedding_entry(head.version, scored->embedding, pipeline.options.vectors);
  }
  out.ms = stage_b.elapsed_ms();
  return out;
}

}  // namespace vesk
