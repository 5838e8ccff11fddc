#include "cli/doctor_cmd.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/fs.h"
#include "base/text_format.h"
#include "cli/output.h"
#include "file/pdf_reader.h"
#include "image/image.h"
#include "models/download.h"
#include "models/manifest.h"
#include "models/status.h"
#include "onnx/runtime.h"
#include "ocr/second_ocr.h"
#include "pipeline/pipeline.h"

namespace vesk::cli {

// A long-term access key id in the form of the provider's documentation example, and a URL on
// the reserved documentation domain.
constexpr std::string_view kDoctorAccessKeyId = "AKIAIOSFODNN7EXAMPLE";
constexpr std::string_view kDoctorUrl = "https://example.com/a";
constexpr std::string_view kDoctorChat = "hey are you coming tonight? we're meeting at 8";

Status run_doctor() {
  const std::filesystem::path dir = vesk::models::models_dir();
  std::string out = "vesk doctor\n  model cache : " + display_path(dir) + "\n";
  bool all_present = true;
  const std::vector<vesk::models::ModelStatus> rows = vesk::models::model_statuses(dir);
  for (const vesk::models::ModelStatus& row : rows) {
    all_present = all_present && row.downloaded;
    out += "  " + pad_right(row.id, 24) + " " +
           (row.downloaded ? "present (" + vesk::models::megabytes(row.bytes) + " MB)" : std::string("MISSING")) +
           "\n";
  }
  vesk::models::ModelStatus labeler = vesk::models::labeler_status(dir);
  out += "  " + pad_right(labeler.id, 24) + " " +
         (labeler.downloaded ? "present (" + vesk::models::megabytes(labeler.bytes) + " MB)"
                             : std::string("not downloaded")) +
         " (optional)\n";
  if (!all_present) {
    out += "  \xE2\x86\x92 run `vesk models download` (or any classify, which auto-downloads)\n";
  }
  // The program's own modules and the PDF reader program: without one, a part of the work is
  // silently missing (images undecoded, PDFs without text, no second OCR engine), so a missing
  // one fails the check.
  struct Module {
    std::string_view name;
    Status (*status)();
  };
  const Module modules[] = {{kPdfReaderProgram, pdf_reader_status},
                            {kImageCodecsModule, image_codecs_status},
                            {ocr::kTesseractModule, ocr::tesseract_module_status}};
  std::string_view missing_module;
  for (const Module& m : modules) {
    Status st = m.status();
    if (!st && missing_module.empty()) missing_module = m.name;
    out += "  " + pad_right(m.name, 24) + " " +
           (st ? std::string("loaded") : "MISSING (" + st.error() + ")") + "\n";
  }
  out += "  loading pipeline \xE2\x80\xA6 ";
  if (Status st = write_stdout(out); !st) return st;

  PipelineOptions options = default_pipeline_options();
  options.cache_dir = dir;
  const Pipeline pipeline = load_pipeline(options);
  auto flag = [](bool b) { return b ? "true" : "false"; };
  out = std::string("ok (text-ml=") + flag(pipeline.text_head != nullptr) +
        ", image-ml=" + flag(pipeline.image_head != nullptr) +
        ", ocr=" + flag(pipeline.ocr_engine != nullptr) + ")\n";
  for (const std::string& w : pipeline.warnings) out += "  warning: " + w + "\n";
  if (Status st = write_stdout(out); !st) return st;
  // A model that is present but does not load fails the check like a missing module: the
  // runtime first (its row comes first), then the models in row order. Stages that came up
  // are not loaded again.
  std::optional<vesk::ModelLoadFailure> unloadable;
  if (!rows.empty() && rows.front().downloaded) {
    if (Status started = onnx::onnxruntime_once(dir); !started) {
      unloadable = vesk::ModelLoadFailure{rows.front().id, started.error()};
    }
  }
  if (!unloadable) {
    std::vector<vesk::ModelLoadFailure> failures = failed_model_loads(pipeline);
    if (!failures.empty()) unloadable = failures.front();
  }

  struct Test {
    std::string_view name;
    bool runs;
    std::function<Result<bool>()> check;
  };
  // The self-tests never label.
  const ItemOptions item_options;
  auto text_record = [&](std::string_view text) {
    return classify_item(pipeline, ItemInput{std::string(text), SourceKind::String}, item_options);
  };
  const Test tests[] = {
      {"secret detection", true,
       [&]() -> Result<bool> { return text_record(kDoctorAccessKeyId).category.primary == "api_key"; }},
      {"url detection", true,
       [&]() -> Result<bool> { return text_record(kDoctorUrl).category.primary == "url"; }},
      {"text head", pipeline.text_head != nullptr,
       [&]() -> Result<bool> {
         ClassificationRecord r = text_record(kDoctorChat);
         return !r.category.scores.empty() && r.embeddings.text.has_value();
       }},
      {"image pipeline", pipeline.image_head != nullptr,
       [&]() -> Result<bool> {
         Image grey(64, 64);
         std::fill(grey.u8().begin(), grey.u8().end(), uint8_t{128});
         Result<std::vector<uint8_t>> png = encode_png(grey);
         if (!png) return Err(png.error());
         std::string bytes(png->begin(), png->end());
         ItemInput image{std::move(bytes), SourceKind::Image};
         return !classify_item(pipeline, image, item_options).category.scores.empty();
       }},
  };
  for (const Test& t : tests) {
    if (!t.runs) continue;
    Result<bool> passed = t.check();
    if (!passed) return Err(passed.error());
    if (Status st = write_stdout("  self-test: " + std::string(t.name) + " \xE2\x80\xA6 " +
                                 (*passed ? "ok" : "FAILED") + "\n");
        !st) {
      return st;
    }
    if (!*passed) return Err("self-test failed: " + std::string(t.name));
  }
  if (unloadable) return Err("model " + unloadable->id + " does not load: " + unloadable->reason);
  if (!missing_module.empty()) return Err("missing module: " + std::string(missing_module));
  return write_stdout("  all checks passed.\n");
}

}  // namespace vesk::cli
