// Stored prompt embeddings of the image head, and the text tower that makes them.
//
// With MobileCLIP2-S2 only the vision tower runs per image; the prompts' embeddings are made once
// by the separate text tower (`mobileclip2-s2.text.onnx`, about 254 MB, not part of the default
// download) and kept in two places:
//   - the compiled-in prompt asset: the built-in taxonomy's prompts, baked by `vesk prompts bake`
//     and compiled in from assets/mobileclip2-prompts.json (empty when the build has none);
//   - `image-prompt-cache.json` in the model cache directory: the last prompt set that needed
//     the text tower, written by the image head's loader.
// Both are cache documents (models/cache_document.h) in the flat-rows form, one row per prompt,
// keyed by the prompt fingerprint (prompt_bank.h) and the image model's version.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "models/cache_document.h"
#include "taxonomy/taxonomy.h"

namespace vesk {

inline constexpr std::string_view kPromptCacheFileName = "image-prompt-cache.json";
inline constexpr models::CacheForm kPromptCacheForm = models::CacheForm::FlatRows;
// The model the stored embeddings serve; baking always writes this.
inline constexpr std::string_view kPromptCacheModel = "mobileclip2-s2@fp16-vision";
inline constexpr std::string_view kTextTowerFileName = "mobileclip2-s2.text.onnx";
inline constexpr std::string_view kTextTowerTokenizerFileName = "mobileclip2-s2.tokenizer.json";
// Every prompt is one row of exactly this many tokens for the text tower.
inline constexpr size_t kTextTowerTokens = 77;

// The compiled-in prompt asset's bytes ("" when the build has none).
std::string_view compiled_prompt_asset();

// The first stored document that serves `prompt_rows` prompts of this fingerprint for this model
// (and `width`, the length of the image model's embeddings when that is known; see
// models::cache_document_serves): the cache file `image-prompt-cache.json` in `dir`, else `asset`
// (the compiled-in prompt asset unless a test passes another). A missing or unreadable file (one
// over kMaxCacheDocumentBytes of base/fs.h included), a document that does not parse and one
// that does not serve are passed over silently; nothing when neither serves.
std::optional<models::CacheDocument> stored_prompt_embeds(const std::filesystem::path& dir,
                                                std::string_view fingerprint,
                                                std::string_view model, size_t prompt_rows,
                                                std::optional<size_t> width,
                                                std::string_view asset = compiled_prompt_asset());

// Embeddings made by the text tower: prompts × dim values, row-major, each row of unit length.
struct PromptEmbeddings {
  std::vector<float> values;
  size_t dim = 0;
};

// Embeds the prompts with the text tower in `dir` (the runtime must be started): its tokenizer
// cut and padded to 77 tokens (pad id 0, "!"), one [prompts, 77] batch, the first output's rows
// divided by max(L2 norm, 1e-12). Errors: "mobileclip2-s2.text.onnx is absent. ...", the
// session's load error, "load {tokenizer}: {message}", "tokenize: {message}", the runtime's
// message, "unexpected text embed shape", and an output holding fewer than prompts × dim values.
Result<PromptEmbeddings> embed_prompts_with_text_tower(const std::filesystem::path& dir,
                                                       std::span<const std::string> prompts);

// The compact prompt cache document of the taxonomy's prompt bank embedded with the text tower, for the
// model kPromptCacheModel. Prints its progress on standard error: "prompt bank: {rows} rows",
// "fingerprint: {hex}", "embedding with the text tower (this loads 254 MB)..." and
// "embedded: {rows} rows x {dim}". Errors: the bank's or the text tower's, unchanged.
Result<std::string> bake_prompt_cache(const std::filesystem::path& dir, const Taxonomy& taxonomy);

}  // namespace vesk
