// What the model cache holds, and tidying it.
//
// Status rows report, per model, the bytes its files occupy and whether it is complete. Pruning
// removes the files of retired models and, when asked (deep), fallback models that can no longer
// be chosen; a dry run only reports. Nothing here fails: unreadable files count as absent, and a
// candidate that cannot be removed is reported apart with the system's text. Links are never
// followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/manifest.h"

namespace vesk::models {

struct ModelStatus {
  std::string id;
  std::string role;
  std::string licence;
  uint64_t bytes = 0;
  bool downloaded = false;

  bool operator==(const ModelStatus&) const = default;
};

struct PruneEntry {
  std::string name;  // relative to the cache directory
  uint64_t bytes = 0;
  std::string reason;  // "retired" or "redundant"

  bool operator==(const PruneEntry&) const = default;
};

// A candidate that exists but could not be removed.
struct PruneFailure {
  std::string name;   // relative to the cache directory
  std::string error;  // the system's text

  bool operator==(const PruneFailure&) const = default;
};

struct PruneResult {
  std::vector<PruneEntry> entries;     // removed (in a dry run: removable), in the order visited
  std::vector<PruneFailure> failures;  // in the order visited; none in a dry run
};

// One manifest entry: bytes of its existing files, complete or not.
ModelStatus spec_status(const std::filesystem::path& dir, const ModelSpec& spec);
// The runtime row ("onnxruntime-1.24.2"), then one row per core entry in core-set order.
// `exe_dir` is where a runtime library beside the executable is looked for (by default the
// running executable's folder).
std::vector<ModelStatus> model_statuses(const std::filesystem::path& dir);
std::vector<ModelStatus> model_statuses(const std::filesystem::path& dir,
                                        const std::optional<std::filesystem::path>& exe_dir);
// The labeler's row, reported apart because the labeler is optional.
ModelStatus labeler_status(const std::filesystem::path& dir);

// Files of models vesk no longer uses, removed in this order, then the folder "dml".
inline constexpr std::string_view kRetiredNames[] = {
    "florence2-decoder-merged.int8.onnx", "florence2-encoder.int8.onnx",
    "florence2-embed-tokens.int8.onnx",   "florence2-vision-encoder.q4f16.onnx",
    "florence2-vision-encoder.fp16.onnx", "florence2-tokenizer.json",
    "dml",
};

// Removes (or, in a dry run, only measures) the retired names and, with `deep`, the fallbacks
// that can no longer be chosen: the CLIP files behind a complete MobileCLIP2-S2, the BGE files
// behind a complete EmbeddingGemma, and the text tower when there is no custom taxonomy.
PruneResult prune_models(const std::filesystem::path& dir, bool deep, bool dry_run);
// Measures and removes one candidate `dir/name` and appends its entry, or its failure when it
// exists and cannot be removed; nothing when it does not exist. A real folder is removed with its
// contents (a failure may leave part of them); a link only itself.
void prune_path(const std::filesystem::path& dir, std::string_view name, std::string_view reason,
                bool dry_run, PruneResult& out);
// Total size of the files under a folder, links not followed; unreadable entries count 0.
uint64_t dir_size(const std::filesystem::path& folder);

}  // namespace vesk::models
