// The image head's prompt bank: every prompt the image is compared with, one row each.
//
// Rows are numbered from 0: first the category rows (each image category's clip_prompts, in
// taxonomy order), then each image tag's prompts in the tag bank's order, then the bank's
// background prompts. The prompt cache, the compiled-in prompt asset and the text tower all keep
// their embeddings in this row order, keyed by the prompt fingerprint.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "taxonomy/taxonomy.h"

namespace vesk {

// The rows of one image tag: [start, end).
struct TagRange {
  std::string id;
  size_t start = 0;
  size_t end = 0;

  bool operator==(const TagRange&) const = default;
};

// A pair of (category id, prompt) per category row.
using CategoryRow = std::pair<std::string, std::string>;

struct PromptBank {
  std::vector<CategoryRow> rows;  // the category rows, rows 0 .. rows.size() - 1
  std::vector<std::string> prompts;  // every prompt text in row order
  std::vector<TagRange> tags;
  std::pair<size_t, size_t> background{0, 0};  // [start, end)
  float threshold = 0.6f;
  float temperature = 10.0f;  // at least kMinTemperature
};

// Tag probabilities are taken at this temperature or above.
inline constexpr float kMinTemperature = 0.001f;

// The bank of a taxonomy: categories of modality image with a non-empty clip_prompts list give
// the category rows (other modalities never do). Without a tag bank: no tags, the empty
// background range (n, n), threshold 0.6 and temperature 10. Fails with "taxonomy has no
// clip_prompts" when no category row is made, whatever the tag bank holds.
Result<PromptBank> build_prompt_bank(const Taxonomy& taxonomy);

// BLAKE3 of the prompts joined by one line feed, as 64 lowercase hexadecimal digits. Only the
// texts and their order count.
std::string prompt_fingerprint(std::span<const std::string> prompts);

}  // namespace vesk
