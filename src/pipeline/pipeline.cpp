#include "pipeline/pipeline.h"

#include <optional>
#include <variant>

#include "base/out_of_memory.h"
#include "image_head/image_head.h"
#include "labeler/labeler.h"
#include "models/manifest.h"
#include "ocr/ocr_engine.h"
#include "onnx/runtime.h"
#include "text_head/head.h"

namespace vesk {
namespace {

// One learned stage: loaded by `load` (a callable returning a Result<T>) when its files are
// downloaded. Without its files, `not_downloaded` becomes a warning; a load that fails, or runs
// out of memory, the warning "{name} unavailable: {error}". Either way no stage.
template <class T, class Load>
std::shared_ptr<const T> load_stage(bool downloaded, std::string_view name,
                                    std::string_view not_downloaded, Load&& load,
                                    std::vector<std::string>& warnings) {
  if (!downloaded) {
    warnings.emplace_back(not_downloaded);
    return nullptr;
  }
  Result<T> loaded = out_of_memory_as_error(std::forward<Load>(load));
  if (!loaded) {
    warnings.push_back(std::string(name) + " unavailable: " + loaded.error());
    return nullptr;
  }
  return std::make_shared<const T>(std::move(*loaded));
}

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
    const models::ModelSpec& text_spec = models::text_model_spec(dir);
    const bool text_downloaded = models::is_model_downloaded(dir, text_spec);
    // The text model's tokenizer is read on a second thread while the runtime starts and the
    // model's session is made.
    std::optional<text_head::TokenizerLoad> text_tokenizer;
    if (text_downloaded) text_tokenizer.emplace(text_head::start_tokenizer_load(dir, text_spec));
    if (Status started = onnx::onnxruntime_once(dir); !started) {
      p.warnings.push_back("onnxruntime unavailable: " + started.error());
      text_tokenizer.reset();  // waits for the reading, whose tokenizer is not needed
    } else {
      p.text_head = load_stage<TextHead>(
          text_downloaded, "text model", "text model not downloaded (run `vesk models download`)",
          [&] {
            return text_head::load_text_head(dir, p.taxonomy, text_spec,
                                             std::move(*text_tokenizer));
          },
          p.warnings);
      p.image_head = load_stage<ImageHead>(
          models::image_model_downloaded(dir), "image model",
          "image model not downloaded (run `vesk models download`)",
          [&] { return load_image_head(dir, p.taxonomy); }, p.warnings);
      if (options.label) {
        p.labeler = load_stage<Labeler>(
            models::is_model_downloaded(dir, models::labeler_spec()), "labeler",
            "labeler not downloaded (run `vesk models download --label`)",
            [&] { return labeler::load_labeler(dir, /*with_vision=*/true); }, p.warnings);
      }
    }
    if (options.ocr) {
      p.ocr_engine = load_stage<OcrEngine>(
          models::ppocr_downloaded(dir) ||
              models::is_model_downloaded(dir, models::tesseract_spec()),
          "ocr", "ocr models not downloaded (run `vesk models download`)",
          [&] { return load_ocr_engine(dir); }, p.warnings);
    }
  }
  p.rules = load_user_rules(options.cache_dir, p.taxonomy);
  for (const std::string& w : p.rules.warnings) p.warnings.push_back(w);
  p.options = options;
  return p;
}

std::vector<ModelLoadFailure> failed_model_loads(const Pipeline& pipeline) {
  std::vector<ModelLoadFailure> failures;
  if (!pipeline.options.ml) return failures;
  const std::filesystem::path& dir = pipeline.options.cache_dir;
  const bool runtime = onnx::onnxruntime_once(dir).has_value();
  auto check = [&](const models::ModelSpec& spec, bool on_runtime, bool loaded, auto&& load) {
    if (loaded || (on_runtime && !runtime) || !models::is_model_downloaded(dir, spec)) return;
    auto result = out_of_memory_as_error(load);
    if (!result) failures.push_back({std::string(spec.id), result.error()});
  };
  const OcrEngine* ocr = pipeline.ocr_engine.get();
  check(models::embeddinggemma_spec(), true, pipeline.text_head != nullptr, [&] {
    const models::ModelSpec& spec = models::embeddinggemma_spec();
    return text_head::load_text_head(dir, pipeline.taxonomy, spec,
                                     text_head::start_tokenizer_load(dir, spec));
  });
  check(models::mobileclip2_spec(), true, pipeline.image_head != nullptr,
        [&] { return load_image_head(dir, pipeline.taxonomy); });
  if (!pipeline.options.ocr) return failures;
  check(models::ppocr_spec(), true,
        ocr && std::holds_alternative<ocr::PpOcrEngine>(ocr->engine),
        [&] { return ocr::load_ppocr(dir); });
  // Tesseract's engine loads without starting its reader, which holds the model: the check
  // starts it, the pipeline's own engine's when the pipeline has one.
  check(models::tesseract_spec(), false, false, [&]() -> Status {
    if (ocr && std::holds_alternative<ocr::SecondOcrEngine>(ocr->engine)) {
      return ocr::start_second_ocr(std::get<ocr::SecondOcrEngine>(ocr->engine));
    }
    Result<ocr::SecondOcrEngine> engine = ocr::load_second_ocr_engine(dir);
    if (!engine) return Err(engine.error());
    return ocr::start_second_ocr(*engine);
  });
  return failures;
}

}  // namespace vesk
