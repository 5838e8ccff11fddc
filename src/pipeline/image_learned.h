// The learned part of the image road: the zero-shot image head on a decoded image.
//
// run_image_stages (item_road.h) calls run_image_head after the image hints and OCR, when the
// pipeline holds an image head. The head's votes (or one "error:{}" vote) join the item's votes;
// its content tags join the extra tags; its vector is the item's image embedding. Timed as
// Stage B.
//
// Reads the Pipeline only; the image head itself may be shared between threads (pipeline.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fusion/vote.h"
#include "image/image.h"
#include "pipeline/pipeline.h"
#include "record/record.h"

namespace vesk {

// What the image head gives for one image.
struct ImageHeadFindings {
  std::vector<Vote> votes;
  std::vector<std::string> tags;  // content tags; none unless the pipeline lets image tags in
  std::optional<EmbeddingEntry> embedding;  // raw only when raw vectors are asked for
  uint64_t ms = 0;                          // Stage B time
};

// The image head on `image` (which the pipeline must hold; see the top of this file). Never
// fails: a failure becomes one zero-score `unsorted` vote.
ImageHeadFindings run_image_head(const Pipeline& pipeline, const Image& image);

}  // namespace vesk
