// The centroid text head: the learned half of the text classification.
//
// Every category of modality `text` with at least one prototype text takes part, in taxonomy
// order. Its centroid is the normalised mean of its prototypes' classification embeddings. A
// text is compared with every centroid (dot product), the similarities are scaled by 22 and
// turned into probabilities with a softmax, and each category whose probability reaches 0.02
// gets a `B-text` vote "head:{id}" of min(p x weight, 0.92). The head also gives the text's
// document embedding.
//
// Centroids are kept in `text-head-cache.json`, a cache document (models/cache_document.h) in its
// named-rows form, one row per participating category: keyed by the fingerprint of the
// participating categories and by the encoder's model version, a load embeds prototypes only
// when that cache does not fit (also when its rows are not as long as the encoder's vectors).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "fusion/vote.h"
#include "models/cache_document.h"
#include "taxonomy/taxonomy.h"
#include "text_head/encoder.h"

namespace vesk::text_head {

inline constexpr std::string_view kHeadCacheFileName = "text-head-cache.json";
inline constexpr models::CacheForm kHeadCacheForm = models::CacheForm::NamedRows;

inline constexpr float kLogitScale = 22.0f;
inline constexpr float kVoteFloor = 0.02f;
inline constexpr float kVoteCap = 0.92f;

// The categories of modality text with a non-empty prototype list, in taxonomy order.
std::vector<const Category*> participating_categories(const Taxonomy& taxonomy);

// BLAKE3 over each participating category's id followed by each of its prototypes, all in order
// and with nothing between them; 64 lowercase hexadecimal digits.
std::string head_fingerprint(const Taxonomy& taxonomy);

// Whether a parsed cache may be used as it is: it serves one row per participating category
// (models::cache_document_serves: same fingerprint and model, byte for byte, centroids all of one
// length, and that length the encoder's `width` when it is known) and names the participating
// categories' ids in order.
bool cache_fits(const models::CacheDocument& cache, std::string_view fingerprint,
                std::string_view model, std::span<const Category* const> participating,
                std::optional<size_t> width);

// The normalised component-wise mean of `embeddings` over the first one's length, divided by
// `count` (the number of prototypes). Shorter embeddings add only their own components.
Embedding centroid(std::span<const Embedding> embeddings, size_t count);

// The head's votes for an embedding `e`, in category order (see the top of this file).
std::vector<Vote> head_votes(std::span<const std::string> categories,
                             std::span<const Embedding> centroids, std::span<const float> e,
                             float weight);

struct TextHead {
  TextEncoder encoder;
  std::vector<std::string> categories;
  std::vector<Embedding> centroids;  // one per category, same order
  std::string version;               // the encoder's model version
};

struct TextHeadScores {
  std::vector<Vote> votes;
  Embedding embedding;  // the text's document embedding
};

// Loads the text model of `dir` (the one text_model_spec selects) and the centroids: from the
// cache when it fits, else computed (one classification batch per participating category) and
// written back; a failed write is ignored. Errors: the encoder's load error, or a prototype
// batch's error (nothing is written).
Result<TextHead> load_text_head(const std::filesystem::path& dir, const Taxonomy& taxonomy);
// The same with the model of `spec`, whose tokenizer is already being read (start_tokenizer_load
// of `dir` and `spec`): for a caller that starts the runtime meanwhile or checks one model.
Result<TextHead> load_text_head(const std::filesystem::path& dir, const Taxonomy& taxonomy,
                                const models::ModelSpec& spec, TokenizerLoad tokenizer);

// The votes of one text (weight 1.0 for typed and extracted text, 0.5 for OCR text) and its
// document embedding; fails with either embedding's error.
Result<TextHeadScores> score_text_head(const TextHead& head, std::string_view text, float weight);

// The document embedding of one text.
Result<Embedding> embed_item_text(const TextHead& head, std::string_view text);

}  // namespace vesk::text_head
