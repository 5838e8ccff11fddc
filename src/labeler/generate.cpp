#include "labeler/generate.h"

#include <chrono>
#include <limits>

namespace vesk::labeler {
namespace {

uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

uint32_t argmax_f16(std::span<const uint16_t> row) {
  float best = -std::numeric_limits<float>::infinity();
  uint32_t at = 0;
  for (size_t i = 0; i < row.size(); ++i) {
    const float v = onnx::f16_to_f32(row[i]);
    if (v > best) {
      best = v;
      at = static_cast<uint32_t>(i);
    }
  }
  return at;
}

Result<Generation> generate(const QwenRuntime& rt, std::string_view prompt, uint64_t max_new_tokens,
                            const PrefixCache* prefix, const VisionFeatures* image) {
  const auto start = std::chrono::steady_clock::now();
  std::string_view rest = prompt;
  if (prefix != nullptr) {
    if (!prompt.starts_with(prefix->prefix_text)) {
      return Err("prompt does not start with the primed prefix");
    }
    rest.remove_prefix(prefix->prefix_text.size());
  }
  auto ids = tokenize_ids(rt, rest);
  if (!ids) return Err(ids.error());
  auto embeds = embed_tokens(rt, *ids);
  if (!embeds) return Err(embeds.error());
  Generation gen;
  gen.prompt_tokens = ids->size();
  if (image != nullptr) {
    if (Status st = splice_image(*ids, rt.image_pad_id, *embeds, *image); !st) {
      return Err(st.error());
    }
  }

  DecoderCache cache = prefix != nullptr ? prefix->cache : empty_decoder_cache(rt);
  uint64_t past = prefix != nullptr ? prefix->tokens : 0;
  const uint64_t start_position = prefix != nullptr ? prefix->next_position : 0;
  std::vector<std::array<uint64_t, 3>> grids;
  if (image != nullptr) grids.push_back(image->grid);
  Positions pos = mrope_positions(*ids, rt.image_pad_id, grids, start_position);
  uint64_t next_position = pos.next;

  std::vector<float> step_embeds = std::move(*embeds);
  std::vector<int64_t> step_positions = std::move(pos.rows);
  size_t step_tokens = ids->size();
  std::vector<uint32_t> generated;
  bool first_run = true;
  while (generated.size() < max_new_tokens) {
    past += step_tokens;
    auto inputs = run_decoder(std::move(step_embeds), step_tokens, past, std::move(step_positions));
    if (!inputs) return Err(inputs.error());
    if (Status st = cache_to_inputs(cache, *inputs); !st) return Err(st.error());
    auto outputs = run_decoder_session(rt, cache, *inputs);
    if (!outputs) return Err(outputs.error());
    if (first_run) {
      gen.prefill_ms = ms_since(start);
      first_run = false;
    }
    auto value = outputs->get("logits");
    if (!value) return Err(value.error());
    // Only the last row is read, in place: the logits of a long prompt are large.
    auto logits = onnx::view_f16(**value);
    if (!logits) return Err(logits.error());
    const std::vector<int64_t>& shape = logits->shape;
    if (shape.size() != 3 || shape[1] < 1 || shape[2] < 0 ||
        logits->data.size() < static_cast<uint64_t>(shape[1]) * static_cast<uint64_t>(shape[2])) {
      return Err("unexpected logits shape " + onnx::shape_text(shape));
    }
    const size_t v = static_cast<size_t>(shape[2]);
    const size_t last = static_cast<size_t>(shape[1]) - 1;
    const uint32_t id = argmax_f16(logits->data.subspan(last * v, v));
    if (id == kEndOfTextId || id == kImEndId) break;
    generated.push_back(id);
    if (Status st = outputs_to_cache(cache, *outputs, step_tokens); !st) return Err(st.error());
    auto next = embed_tokens(rt, {id});
    if (!next) return Err(next.error());
    step_embeds = std::move(*next);
    const int64_t p = static_cast<int64_t>(next_position);
    step_positions = {p, p, p};
    ++next_position;
    step_tokens = 1;
  }
  auto text = rt.tokenizer.decode(generated, /*skip_special_tokens=*/false);
  if (!text) return Err(text.error());
  gen.completion = std::move(*text);
  gen.new_tokens = generated.size();
  gen.total_ms = ms_since(start);
  return gen;
}

}  // namespace vesk::labeler
