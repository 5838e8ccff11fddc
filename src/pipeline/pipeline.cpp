#include "pipeline/pipeline.h"

#include "base/out_of_memory.h"
#include "image_head/image_head.h"
#include "labeler/labeler.h"
#include "models/manifest.h"
#include "ocr/ocr_engine.h"
#include "onnx/runtime.h"
#include "text_head/head.h"

namespace vesk {
namespace {

// A model whose files are present but whose engine this build does not have.
constexpr std::string_view kNotInThisBuild = "not supported by this build";

}  // namespace

PipelineOptions default_pipeline_options() {
  PipelineOptions o;
  o.cache_dir = models::models_dir();
  return o;
}

Pipeline load_pipeline(const PipelineOptions& options) {
  Pipeline p;
  p.taxonomy = load_taxonomy(options.cache_dir);
  if (options.ml) {
    const std::filesystem::path& dir = options.cache_dir;
    if (auto error = onnx::onnxruntime_error(dir)) {
      p.warnings.push_back("onnxruntime unavailable: " + *error);
    } else {
      if (models::is_model_downloaded(dir, models::text_model_spec(dir))) {
        if (Result<TextHead> head = out_of_memory_as_error(
                [&] { return text_head::load_text_head(dir, p.taxonomy); })) {
          p.text_head = std::make_shared<const TextHead>(std::move(*head));
        } else {
          p.warnings.push_back("text model unavailable: " + head.error());
        }
      } else {
        p.warnings.push_back("text model not downloaded (run `vesk models download`)");
      }
      if (models::image_model_downloaded(dir)) {
        if (Result<ImageHead> head =
                out_of_memory_as_error([&] { return load_image_head(dir, p.taxonomy); })) {
          p.image_head = std::make_shared<const ImageHead>(std::move(*head));
        } else {
          p.warnings.push_back("image model unavailable: " + head.error());
        }
      } else {
        p.warnings.push_back("image model not downloaded (run `vesk models download`)");
      }
      if (options.label) {
        if (models::is_model_downloaded(dir, models::labeler_spec())) {
          auto loaded = out_of_memory_as_error(
              [&] { return labeler::load_labeler(dir, /*with_vision=*/true); });
          if (loaded) {
            p.labeler = std::make_shared<const Labeler>(std::move(*loaded));
          } else {
            p.warnings.push_back("labeler unavailable: " + loaded.error());
          }
        } else {
          p.warnings.push_back("labeler not downloaded (run `vesk models download --label`)");
        }
      }
    }
    if (options.ocr) {
      if (models::ppocr_downloaded(dir) || models::is_model_downloaded(dir, models::tesseract_spec())) {
        Result<OcrEngine> engine = out_of_memory_as_error([&] { return load_ocr_engine(dir); });
        if (engine) {
          p.ocr_engine = std::make_shared<const OcrEngine>(std::move(*engine));
        } else {
          p.warnings.push_back("ocr unavailable: " + engine.error());
        }
      } else {
        p.warnings.push_back("ocr models not downloaded (run `vesk models download`)");
      }
    }
  }
  p.rules = load_user_rules(options.cache_dir, p.taxonomy);
  for (const std::string& w : p.rules.warnings) p.warnings.push_back(w);
  p.options = options;
  return p;
}

}  // namespace vesk
