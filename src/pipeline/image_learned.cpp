#include "pipeline/image_learned.h"

#include "base/clock.h"
#include "image_head/image_head.h"
#include "record/record_text.h"

namespace vesk {

void run_image_head(const Pipeline& pipeline, const Image& image, ItemScratch& scratch) {
  Stopwatch stage_b;
  const ImageHead& head = *pipeline.image_head;
  Result<ImageHeadScores> scored = score_image(head, image);
  if (!scored) {
    scratch.votes.push_back(make_vote("unsorted", "error:" + scored.error(), 0.0f, Stage::BImage));
  } else {
    scratch.votes.insert(scratch.votes.end(), scored->votes.begin(), scored->votes.end());
    if (pipeline.options.image_tags) {
      for (std::string& t : scored->tags) scratch.extra_tags.push_back(std::move(t));
    }
    scratch.embeddings.image =
        make_embedding_entry(head.version, scored->embedding, pipeline.options.vectors);
  }
  scratch.timing.stage_b += stage_b.elapsed_ms();
}

}  // namespace vesk
