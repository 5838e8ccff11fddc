// The learned part of the image road: the zero-shot image head on a decoded image.
//
// run_image_stages (item_road.h) calls run_image_head after the image hints and OCR, when the
// pipeline holds an image head. The head's votes (or one "error:{}" vote) join the item's votes;
// its content tags join the extra tags when the pipeline lets image tags in; its vector is the
// item's image embedding (raw only when raw vectors are asked for). Timed as Stage B.
//
// Reads the Pipeline only; the image head itself may be shared between threads (pipeline.h).
#pragma once

#include "image/image.h"
#include "pipeline/item_road.h"

namespace vesk {

// The image head on `image` (see the top of this file); adds to scratch.votes,
// scratch.extra_tags, scratch.embeddings.image and scratch.timing.stage_b. Never fails: a
// failure becomes one zero-score `unsorted` vote.
void run_image_head(const Pipeline& pipeline, const Image& image, ItemScratch& scratch);

}  // namespace vesk
