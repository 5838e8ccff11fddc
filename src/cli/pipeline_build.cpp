/*
 * Prepares the model files and then the pipeline for the commands that classify. Downloads come
 * first and go to the same directory that load_pipeline is given, and a download error returns
 * before anything is loaded. Warnings from the load are printed but do not fail the build.
 */
#include "cli/pipeline_build.h"

#include "base/fs.h"
#include "cli/output.h"
#include "models/download.h"
#include "models/manifest.h"
#include "models/status.h"

namespace vesk::cli {

Result<Pipeline> build_pipeline(const BuildSwitches& s) {
  const std::filesystem::path dir = vesk::models::models_dir();
  if (!s.no_ml && !s.offline) {
    size_t missing = 0;
    // Each row that is not downloaded adds 1: rows true, false, false give 2.
    for (const vesk::models::ModelStatus& row : vesk::models::model_statuses(dir)) missing += !row.downloaded;
    if (missing > 0) {
      write_stderr("first run: downloading " + std::to_string(missing) + " model(s) to " +
                   display_path(dir) + " (one-time, ~750 MB total; use --offline to skip)\n");
      if (Status st = vesk::models::download_core_models(dir); !st) return Err(st.error());
    }
    // Being inside the outer test, this fetches no labeler with no_ml or offline, even though
    // options.label is still set below.
    if (s.label && !vesk::models::labeler_status(dir).downloaded) {
      write_stderr("--label: downloading the Qwen3.5 labeler (~666 MB, one-time)\n");
      if (Status st = vesk::models::download_labeler_model(dir); !st) return Err(st.error());
    }
  }
  PipelineOptions options;
  options.cache_dir = dir;
  options.ml = !s.no_ml;
  // no_ml turns OCR off whatever no_ocr says; image_tags, label and vectors do not depend on it.
  options.ocr = !s.no_ml && !s.no_ocr;
  options.image_tags = !s.no_image_tags;
  options.label = s.label;
  options.vectors = s.vectors;
  Pipeline pipeline = load_pipeline(options);
  for (const std::string& w : pipeline.warnings) write_stderr("warning: " + w + "\n");
  return pipeline;
}

ClassificationRecord classify_text(const Pipeline& pipeline, std::string text,
                                   const ItemOptions& options) {
  return classify_item(pipeline, ItemInput{std::move(text), SourceKind::String}, options);
}

}  // namespace vesk::cli
