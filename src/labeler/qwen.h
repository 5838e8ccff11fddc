// The vision-language model runtime behind the labeler (Qwen3.5-0.8B, q4f16 ONNX export).
//
// The model comes as three graphs: a token embedder ("input_ids" [1, n] -> "inputs_embeds"
// [1, n, 1024]), a vision encoder ("pixel_values" [P, 1536] and "image_grid_thw" [1, 3] ->
// "image_features" [P / 4, 1024]) and a merged decoder that takes the embeddings, an attention
// mask, three rows of position ids and its per-layer state, and returns "logits" and the updated
// state. The state of its 24 layers (18 recurrent, 6 attention) stays float16 from one run to the
// next: it moves into a run's inputs and comes back from its outputs without conversion.
//
//   auto rt = load_qwen_runtime(models_dir, /*with_vision=*/false);
//   std::string prompt = build_chat_prompt(system, user, 0);
//   auto prefix = prime_prefix(*rt, system, user);   // once per system prompt
//
// Every operation runs on the caller's thread, prints nothing and returns failures as text. A
// QwenRuntime is only read after loading; a PrefixCache is never changed once built.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "image/image.h"
#include "onnx/session.h"
#include "tokenizer/tokenizer.h"

namespace vesk::labeler {

// Fixed dimensions of the model.
inline constexpr size_t kHidden = 1024;        // floats per input embedding and per image token
inline constexpr size_t kLayers = 24;
inline constexpr size_t kPatch = 16;           // vision patches are 16 × 16 pixels
inline constexpr size_t kPatchValues = 1536;   // 3 channels × 2 temporal slices × 256 pixels
inline constexpr size_t kPrefixChunk = 64;     // tokens per decoder run while priming
// The image placeholder; its id is the tokenizer file's.
inline constexpr std::string_view kImagePadToken = "<|image_pad|>";

// Files of the model inside the models folder.
inline constexpr std::string_view kDecoderFile = "qwen35-decoder-merged.q4f16.onnx";
inline constexpr std::string_view kEmbedderFile = "qwen35-embed-tokens.q4f16.onnx";
inline constexpr std::string_view kVisionFile = "qwen35-vision-encoder.q4f16.onnx";
inline constexpr std::string_view kTokenizerFile = "qwen35-tokenizer.json";
inline constexpr std::string_view kQwenVersion = "qwen3.5-0.8b@q4f16";

struct QwenRuntime {
  onnx::Session decoder;
  onnx::Session embedder;
  std::optional<onnx::Session> vision;
  tokenizer::Tokenizer tokenizer;
  std::string version;
  uint32_t image_pad_id = 0;  // the tokenizer's id of kImagePadToken
  // The shape of each piece of decoder state before any token, in cache order (see DecoderCache),
  // as the decoder declares its state inputs (initial_state_shape).
  std::vector<std::vector<int64_t>> state_shapes;
};

// One piece of decoder state: the input that receives it, the output that returns it, its current
// shape and its float16 elements (row-major; empty when a size is 0, and while it sits in a run's
// inputs).
struct CacheEntry {
  std::string past_name;
  std::string present_name;
  std::vector<int64_t> shape;
  std::vector<uint16_t> data;
};

// 48 entries, two per layer in layer order: a recurrent layer's convolution and recurrent states,
// an attention layer's (every fourth: 3, 7, ..., 23) keys and values.
using DecoderCache = std::vector<CacheEntry>;

// The decoder state after a fixed prompt prefix.
struct PrefixCache {
  DecoderCache cache;
  std::string prefix_text;
  uint64_t tokens = 0;         // tokens of the prefix (the attention mask starts from here)
  uint64_t next_position = 0;  // the position id that follows the prefix
};

// One image ready for the decoder: 1024 floats per image token in token order, the merged grid
// (1, height / 32, width / 32) and the number of image tokens.
struct VisionFeatures {
  std::vector<float> features;
  std::array<uint64_t, 3> grid{};
  uint64_t tokens = 0;
};

// Three rows (temporal, height, width) of n positions each, row after row, and the position that
// follows the sequence.
struct Positions {
  std::vector<int64_t> rows;
  uint64_t next = 0;
};

// Starts the ONNX runtime (once per process) and opens the decoder, the embedder and, when asked
// for, the vision encoder, then the tokenizer. Errors: the runtime's start error; "load {path}:
// {message}" for a graph or the tokenizer file, among them the decoder's state shapes that
// initial_state_shape refuses and a tokenizer without "<|image_pad|>" ("no <|image_pad|> token").
Result<QwenRuntime> load_qwen_runtime(const std::filesystem::path& models_dir, bool with_vision);

// The chat prompt: the system turn, the user turn (with `image_placeholders` image pads between
// the vision markers before the user text, when above 0) and an opened assistant turn with an
// empty thinking block.
std::string build_chat_prompt(std::string_view system, std::string_view user,
                              size_t image_placeholders);
// The system turn and the opening of the user turn: the part of every prompt that a prefix primes.
std::string chat_prefix(std::string_view system);

// Ids of a text, special markers recognised, no special tokens added.
Result<std::vector<uint32_t>> tokenize_ids(const QwenRuntime& rt, std::string_view text);
// Input embeddings of ids: 1024 floats per id.
Result<std::vector<float>> embed_tokens(const QwenRuntime& rt, const std::vector<uint32_t>& ids);

// The shape a piece of state starts from, made from the shape the decoder declares for its input
// `past_name` (nothing when the decoder has no such tensor input): an open first size (the batch)
// is 1 and the open third size of keys and values (the cached tokens) is 0; every other size must
// be fixed. Errors: "decoder state input `{}` missing"; "decoder state input `{}` declares shape
// {}, which leaves open a size other than the batch and the cached tokens"; for keys and values,
// "decoder state input `{}` declares shape {}, not 4 sizes with the cached tokens third".
Result<std::vector<int64_t>> initial_state_shape(
    std::string_view past_name, const std::optional<std::vector<int64_t>>& declared);
// The state before any token, each piece zero-filled in the runtime's `state_shapes`: the
// recurrent layers' states full of zeros, the attention layers' keys and values empty.
DecoderCache empty_decoder_cache(const QwenRuntime& rt);
// Appends a zero-filled entry of that shape (a size product below 1 holds no element).
void push_cache_entry(DecoderCache& cache, std::string past_name, std::string present_name,
                      std::vector<int64_t> shape);

// The inputs of one decoder run with their buffers; `values[i]` is named `names[i]`. Built by
// run_decoder, extended by cache_to_inputs.
struct DecoderInputs {
  std::vector<std::string> names;
  std::vector<onnx::Value> values;
  std::vector<float> embeds;
  std::vector<int64_t> mask;
  std::vector<int64_t> positions;
  std::vector<std::vector<int64_t>> shapes;
  std::vector<std::vector<uint16_t>> state;  // the cache's data while it sits in the inputs

  std::vector<onnx::NamedInput> named() const;
};

// "inputs_embeds" [1, n, 1024], "attention_mask" [1, total_length] of ones and "position_ids"
// [3, 1, n] for n new tokens.
Result<DecoderInputs> run_decoder(std::vector<float> embeds, size_t n, uint64_t total_length,
                                  std::vector<int64_t> positions);
// Moves every entry's data into one input named by its past name (an empty tensor for a shape
// holding no element).
Status cache_to_inputs(DecoderCache& cache, DecoderInputs& inputs);
// Refills every entry from the output named by its present name (float16 only), after a run of
// `new_tokens` tokens. Each output must have the shape its entry was fed in with: the same for
// the recurrent layers, and for the attention layers' keys and values grown by `new_tokens` along
// their third axis. Any other shape is refused before its data is copied ("decoder state `{}` of
// shape {} is not {} (the shape fed in...)"): the state never swells from run to run, and the
// keys and values always hold exactly the tokens run so far, as the attention mask says.
Status outputs_to_cache(DecoderCache& cache, const onnx::Outputs& outputs, uint64_t new_tokens);
// Runs the decoder once over inputs already holding the cache, asking for "logits" and every
// present output; the outputs come back for outputs_to_cache.
Result<onnx::Outputs> run_decoder_session(const QwenRuntime& rt, const DecoderCache& cache,
                                          DecoderInputs& inputs);

// Multimodal position ids: text tokens advance all three rows together; an image block of grid
// (t, h, w) starting at an image pad (`image_pad_id`) takes temporal, height and width offsets
// from p and then moves p on by the grid's largest size.
Positions mrope_positions(const std::vector<uint32_t>& ids, uint32_t image_pad_id,
                          const std::vector<std::array<uint64_t, 3>>& grids, uint64_t start);

// The size an image is resized to for the vision encoder under `budget` pixels: each side a
// multiple of 32, the area scaled down to the budget and each side rounded (half to even, so the
// area may end a little above the budget), and then bounded to twice the budget (only an extremely
// elongated image, with a side lifted from under 16 pixels to 32, loses some of its long side).
std::array<uint32_t, 2> vision_size(uint32_t width, uint32_t height, uint32_t budget);
// The pixel rows the vision encoder reads: one row of 1536 values per 16 × 16 patch, patches
// ordered by 2 × 2 merge blocks. `img` must be 8-bit with sides that are multiples of 32.
std::vector<float> patch_rows(const Image& img);
// Runs the vision encoder on an image resized per vision_size.
Result<VisionFeatures> vision_features(const QwenRuntime& rt, const Image& img, uint32_t budget);

// Replaces the embedding of the k-th image pad (`image_pad_id`) among `ids` by the k-th feature
// row. Error "image placeholder count {} != vision features {}".
Status splice_image(const std::vector<uint32_t>& ids, uint32_t image_pad_id,
                    std::vector<float>& embeds, const VisionFeatures& image);

// Whether tokenizing prefix + rest gives the prefix's ids followed by the rest's.
Result<bool> prefix_tokenizes_cleanly(const QwenRuntime& rt, std::string_view prefix,
                                      std::string_view rest);
// Runs the decoder over a prefix, in chunks of 64 tokens, and keeps the state.
Result<PrefixCache> run_prefix(const QwenRuntime& rt, std::string_view prefix);
// The primed state of a system prompt, or nothing when the prefix does not tokenize cleanly in
// front of `sample_user` (then no decoder run happens).
Result<std::optional<PrefixCache>> prime_prefix(const QwenRuntime& rt, std::string_view system,
                                                std::string_view sample_user);

}  // namespace vesk::labeler
