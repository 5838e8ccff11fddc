// Greedy generation: the model's reply to one chat prompt.
//
// generate() continues from a primed prefix when one is given (only the rest of the prompt is
// tokenized and run), splices an image's features into the prompt's image pads when given, runs
// the prompt in one decoder run and then one token per run, always taking the most likely id,
// until the model ends its turn (ids 248044, 248046) or the token limit is reached. Nothing is
// kept between calls; a given prefix is copied, never changed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "labeler/qwen.h"

namespace vesk::labeler {

inline constexpr uint32_t kEndOfTextId = 248044;
inline constexpr uint32_t kImEndId = 248046;

struct Generation {
  std::string completion;      // generated ids decoded, special tokens kept, without the end id
  uint64_t prompt_tokens = 0;  // prompt tokens run by this call (after the prefix)
  uint64_t new_tokens = 0;
  uint64_t prefill_ms = 0;     // start of the call to the end of the first decoder run; 0 if none
  uint64_t total_ms = 0;
};

// The id of the largest value, ties to the lowest id; NaN never wins; an empty row gives 0.
uint32_t argmax_f16(std::span<const uint16_t> row);

// Errors: "prompt does not start with the primed prefix", "image placeholder count {} != vision
// features {}", "unexpected logits shape {}", and the tokenizer's, embedder's, decoder's and
// tensors' own messages.
Result<Generation> generate(const QwenRuntime& rt, std::string_view prompt, uint64_t max_new_tokens,
                            const PrefixCache* prefix, const VisionFeatures* image);

}  // namespace vesk::labeler
