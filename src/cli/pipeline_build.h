// Pipeline building for the commands that classify: first-run downloads, options, warnings.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "pipeline/pipeline.h"

namespace vesk::cli {

// The switches of `classify` (`eval` passes its own offline and no_ml and false for the rest).
// Six switches of one type: fill them by name (designated initializers), never by position.
struct BuildSwitches {
  bool offline = false;
  bool no_ml = false;
  bool no_ocr = false;
  bool no_image_tags = false;
  bool vectors = false;
  bool label = false;
};

// Fetches missing core models (and the labeler when labeling is asked for) unless offline or
// Stage-A-only, loads the pipeline and prints its warnings on standard error. Fails only with a
// download's error text.
Result<Pipeline> build_pipeline(const BuildSwitches& switches);

// One literal text as a string item.
ClassificationRecord classify_text(const Pipeline& pipeline, std::string text,
                                   const ItemOptions& options);

}  // namespace vesk::cli
