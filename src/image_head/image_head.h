// The zero-shot image head: the learned half of Stage B for images.
//
// A decoded image is compared with the taxonomy's image prompts (prompt_bank.h) through a
// contrastive image-and-text model, giving one logit per prompt row, and turned into
//   - B-image votes: a softmax over the category rows only, summed per category (in the order of
//     each category's first row); a category scoring at least 0.02 votes "clip:{id}" with its
//     score capped at 0.92;
//   - content tags: when the bank has background rows, a tag is kept when
//     1 / (1 + exp(-(v - u) / temperature)) reaches the bank's threshold, v being the tag's best
//     logit and u the best background logit (NaN logits skipped); "people" is dropped when the
//     bank also has "animal" and the animal logit beats the people logit by 4.0 or more;
//   - the image embedding.
//
// Two models serve, chosen by models::image_model_spec:
//   VisionTower  MobileCLIP2-S2: only the vision tower runs per image (256 × 256, values
//                byte / 255); its output, L2-normalised, is the embedding, and the logits are
//                100 × its dot product with each stored prompt embedding (prompt_cache.h: the
//                cache file, else the compiled-in asset, else the text tower).
//   FullModel    CLIP ViT-B/32: one model takes the image (224 × 224, CLIP's normalisation) with
//                all prompts tokenised at load time (77 tokens at most, ids pre-filled with
//                49407, mask 1 on every token of an encoding) and returns "logits_per_image",
//                used unscaled; its "image_embeds" output, when present, is the embedding.
//
// An ImageHead is read-only once loaded; score_image may be called from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "fusion/vote.h"
#include "image/image.h"
#include "image_head/prompt_bank.h"
#include "onnx/session.h"
#include "taxonomy/taxonomy.h"

namespace vesk {

inline constexpr float kVisionLogitScale = 100.0f;
inline constexpr float kImageVoteFloor = 0.02f;
inline constexpr float kImageVoteCap = 0.92f;
inline constexpr float kPeopleAnimalMargin = 4.0f;
// CLIP's end-of-text id, the filler of every prompt row past its encoding.
inline constexpr int64_t kClipFillId = 49407;
inline constexpr size_t kClipMaxTokens = 77;

struct VisionTower {
  onnx::Session session;
  std::vector<float> prompt_embeds;  // prompt rows × dim, row-major
  size_t dim = 0;                    // at least 1
};

struct FullModel {
  onnx::Session session;
  std::vector<int64_t> input_ids;       // prompt rows × width
  std::vector<int64_t> attention_mask;  // prompt rows × width
  size_t width = 0;                     // the longest encoding
};

using ImageModel = std::variant<VisionTower, FullModel>;

struct ImageHead {
  std::string version;  // the chosen manifest entry's version
  std::vector<CategoryRow> rows;
  std::vector<TagRange> tags;
  std::pair<size_t, size_t> background{0, 0};
  float threshold = 0.6f;
  float temperature = 10.0f;
  size_t prompt_count = 0;  // every row: categories, tags and background
  ImageModel model;
};

struct ImageHeadScores {
  std::vector<Vote> votes;
  std::vector<float> embedding;
  std::vector<std::string> tags;
};

// Builds the head from the model cache directory (the runtime must be started). Errors: "taxonomy
// has no clip_prompts"; a session's load error; the text tower's error when no stored prompt
// embeddings serve; "load {tokenizer}: {message}" and "tokenize: {message}" for CLIP's prompts.
// With the vision tower, embeddings made by the text tower are written to the prompt cache file
// (a failed write is ignored).
Result<ImageHead> load_image_head(const std::filesystem::path& dir, const Taxonomy& taxonomy);

// Scores one decoded image (any sample type). Errors: the runtime's message for a tensor, a run
// or an output that cannot be read, nothing in front; an output missing; fewer logits than
// prompt rows.
Result<ImageHeadScores> score_image(const ImageHead& head, const Image& image);

// 100 × the dot product of `embedding` with each `dim`-value row of `prompt_embeds` (a trailing
// part shorter than dim is ignored), over the first min(embedding size, dim) positions.
std::vector<float> prompt_logits(std::span<const float> embedding,
                                 std::span<const float> prompt_embeds, size_t dim);

// The vote of one category score: "clip:{id}" at min(score, 0.92) when score >= 0.02.
std::optional<Vote> image_vote(std::string_view category, float score);

// Removes every "people" entry.
void drop_people_tag(std::vector<std::string>& tags);

// The votes and tags of the head's rows for one logit per prompt row; `embedding` is passed
// through. Fails when there are fewer logits than prompt rows.
Result<ImageHeadScores> scores_from_logits(const ImageHead& head, std::span<const float> logits,
                                           std::vector<float> embedding);

}  // namespace vesk
