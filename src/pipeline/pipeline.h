// The pipeline: everything one run needs to classify items, loaded once.
//
// A Pipeline holds the taxonomy, the compiled user rules and whichever learned stages could be
// loaded, with the switches it was built with. Loading never fails: a missing or broken model, or
// one too large for the memory left, leaves a warning text behind and the item road skips that
// stage.
//
// What may change from one item to the next (today only labeling) is not part of the Pipeline:
// it comes with each call as ItemOptions.
//
// Thread safety: a loaded Pipeline is immutable. classify_item, classify_bytes and classify_file
// only read it through a const reference and keep nothing between calls, so one Pipeline may be
// used by several threads at once. (The learned stages are held as pointers to const engines;
// of them, the OCR engine's Tesseract variant takes one image at a time behind its own lock, and
// the labeler fills its prompt prefixes on first use under a lock of its own.)
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.h"
#include "rules/user_rules.h"
#include "taxonomy/taxonomy.h"

namespace vesk {

struct PipelineOptions {
  std::filesystem::path cache_dir;
  bool ml = true;          // learned stages and OCR
  bool ocr = true;         // an OCR engine (only together with ml)
  bool image_tags = true;  // let the image head's content tags into records
  bool label = false;      // load the labeler (whether an item is labeled is an ItemOptions choice)
  bool vectors = false;    // raw vectors and chunk vectors in embedding entries
};

// The learned stages; the item road skips each one the pipeline does not hold. The text head is
// text_head::TextHead (text_head/head.h); image_head/image_head.h defines ImageHead,
// ocr/ocr_engine.h OcrEngine and labeler/labeler.h Labeler.
namespace text_head {
struct TextHead;
}
using text_head::TextHead;
struct ImageHead;
struct OcrEngine;
class Labeler;

struct Pipeline {
  Taxonomy taxonomy;
  UserRules rules;
  std::shared_ptr<const TextHead> text_head;
  std::shared_ptr<const ImageHead> image_head;
  std::shared_ptr<const OcrEngine> ocr_engine;
  std::shared_ptr<const Labeler> labeler;
  PipelineOptions options;
  std::vector<std::string> warnings;
};

// Learned models, OCR and image tags on; labeling and raw vectors off; the model cache directory.
PipelineOptions default_pipeline_options();

// Loads the taxonomy, the learned stages the options allow and the user rules. Never fails: what
// does not load becomes a line of `warnings`, for the caller to print. Two loaders print their
// own warning on standard error: the taxonomy's (a custom taxonomy that is invalid) and the OCR
// engine's (PP-OCRv6 failing to load, its second engine taken instead).
Pipeline load_pipeline(const PipelineOptions& options);

// A model whose files are all in the cache but that does not load, and why.
struct ModelLoadFailure {
  std::string id;      // the manifest id, e.g. "embeddinggemma-300m"
  std::string reason;  // the load's error text

  bool operator==(const ModelLoadFailure&) const = default;
};

// The core models (in core-set order) that are complete in `pipeline`'s cache directory but do
// not load with the runtime that `pipeline` started. A stage the pipeline brought up counts as
// loaded; every other complete model is loaded once more on its own, for its reason: the text
// or image model behind a stage that did not come up, PP-OCR behind an OCR engine that is not
// PP-OCR, and the second OCR engine always: its reader is started (the pipeline's own engine's,
// when it loaded that engine), since loading the engine does not start it. Models on the ONNX
// runtime are not tried when the runtime did not start (that is the runtime's failure), nor
// models of a stage the pipeline's options left out. Prints nothing.
std::vector<ModelLoadFailure> failed_model_loads(const Pipeline& pipeline);

struct ItemInput {
  std::string data;  // the item's bytes (UTF-8 for a text item)
  SourceKind kind;
};

// The choices made per item rather than once for the pipeline.
struct ItemOptions {
  bool label = false;  // label the item; has an effect only when a labeler is loaded
};

// Classifies one item; never fails.
ClassificationRecord classify_item(const Pipeline& pipeline, const ItemInput& input,
                                   const ItemOptions& options);

// The kind hint named by a word: "file", "image" or "string" (exact); anything else, "auto"
// included, means automatic (nullopt).
std::optional<SourceKind> source_kind_hint(std::string_view word);

// Classifies the bytes of a file. No kind means automatic: image when the bytes sniff as an
// image type, file otherwise.
ClassificationRecord classify_bytes(const Pipeline& pipeline, std::string bytes,
                                    std::optional<SourceKind> kind, const ItemOptions& options);

// Which files classify_file reads.
enum class FileRead {
  Any,          // whatever the path names, FIFOs, /dev/stdin and devices included (one-shot use)
  RegularOnly,  // regular files only (read_regular_file), so that an unattended run never blocks
};

// Reads a file, at most max_item_bytes(), and classifies it. No kind means automatic: image when
// the bytes sniff as an image type, file otherwise. Fails only when the file cannot be read
// ("read {path}: {why}"; a file over the bound says how to raise it, as item_read_error words it).
Result<ClassificationRecord> classify_file(const Pipeline& pipeline,
                                           const std::filesystem::path& path,
                                           std::optional<SourceKind> kind,
                                           const ItemOptions& options,
                                           FileRead read = FileRead::Any);

}  // namespace vesk
