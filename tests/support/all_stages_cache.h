// A model cache holding every learned stage at once, each from its own tiny fixture: the
// bag-of-tokens Gemma text model with the small tokenizer of Gemma's layout, Tesseract's files from the
// system, the fixed MobileCLIP2 vision tower with its prompt cache, and the scripted labeler
// (padded, so it counts as downloaded).
#pragma once

#include <filesystem>
#include <string>

#include "image_head/image_head_test_support.h"
#include "labeler/labeler_test_support.h"
#include "ocr/ocr_test_support.h"
#include "support/text_model_cache.h"

namespace vesk::test_support {

// Why the cache cannot be laid on this machine (a test fails then), or empty when `dir` now holds
// all four stages.
inline std::string lay_all_stages(const std::filesystem::path& dir,
                                  const std::string& labeler_decoder = "decoder_reply.onnx") {
  if (auto laid = add_tesseract_files(dir); !laid) return laid.message();
  lay_gemma_model(dir, "gemma_bag.onnx");
  lay_fixed_image_head(dir);
  LabelerFiles labeler;
  labeler.decoder = labeler_decoder;
  labeler.padded = true;
  lay_labeler_models(dir, labeler);
  return {};
}

}  // namespace vesk::test_support
