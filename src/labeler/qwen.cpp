#include "labeler/qwen.h"

#include <algorithm>
#include <cmath>

#include "image/planes.h"
#include "onnx/runtime.h"
#include "tokenizer/background_load.h"
#include "settings/speed.h"

namespace vesk::labeler {
namespace {

using onnx::shape_text;

constexpr std::string_view kSystemOpen = "<|im_start|>system\n";
constexpr std::string_view kUserOpen = "<|im_end|>\n<|im_start|>user\n";
constexpr std::string_view kAssistantOpen =
    "<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n";

bool is_attention_layer(size_t layer) { return (layer + 1) % 4 == 0; }

// The past and present names of every piece of state, in cache order.
std::vector<std::array<std::string, 2>> state_names() {
  std::vector<std::array<std::string, 2>> names;
  names.reserve(2 * kLayers);
  for (size_t layer = 0; layer < kLayers; ++layer) {
    const std::string l = std::to_string(layer);
    if (is_attention_layer(layer)) {
      names.push_back({"past_key_values." + l + ".key", "present." + l + ".key"});
      names.push_back({"past_key_values." + l + ".value", "present." + l + ".value"});
    } else {
      names.push_back({"past_conv." + l, "present_conv." + l});
      names.push_back({"past_recurrent." + l, "present_recurrent." + l});
    }
  }
  return names;
}

bool holds_cached_tokens(std::string_view past_name) {
  return past_name.starts_with("past_key_values.");
}

// Product of a shape's sizes; 0 when any size is below 1.
uint64_t element_count(const std::vector<int64_t>& shape) {
  uint64_t n = 1;
  for (int64_t d : shape) {
    if (d < 1) return 0;
    n *= static_cast<uint64_t>(d);
  }
  return n;
}

}  // namespace

Result<QwenRuntime> load_qwen_runtime(const std::filesystem::path& models_dir, bool with_vision) {
  // The tokenizer is read on a second thread while the runtime starts and the sessions are made;
  // the errors are still checked in the order of the steps.
  const std::filesystem::path tok_path = models_dir / kTokenizerFile;
  tokenizer::TokenizerLoad tokenizer_load =
      tokenizer::start_tokenizer_load(tok_path.string());
  if (Status st = onnx::onnxruntime_once(models_dir); !st) return Err(st.error());
  const unsigned threads = static_cast<unsigned>(worker_thread_count(speed_profile()));
  auto decoder = onnx::create_session(models_dir / kDecoderFile, threads);
  if (!decoder) return Err(decoder.error());
  std::vector<std::vector<int64_t>> state_shapes;
  for (const auto& [past, present] : state_names()) {
    auto shape = initial_state_shape(past, decoder->declared_input_shape(past));
    if (!shape) return Err("load " + (models_dir / kDecoderFile).string() + ": " + shape.error());
    state_shapes.push_back(std::move(*shape));
  }
  auto embedder = onnx::create_session(models_dir / kEmbedderFile, threads);
  if (!embedder) return Err(embedder.error());
  std::optional<onnx::Session> vision;
  if (with_vision) {
    auto v = onnx::create_session(models_dir / kVisionFile, threads);
    if (!v) return Err(v.error());
    vision = std::move(*v);
  }
  auto tok = tokenizer_load.get();
  if (!tok) return Err("load " + tok_path.string() + ": " + tok.error());
  // The chat template's ids must come out whole: no truncation or padding from the file applies.
  if (Status st = tok->set_truncation(std::nullopt); !st) {
    return Err("load " + tok_path.string() + ": " + st.error());
  }
  tok->set_padding(std::nullopt);
  const std::optional<uint32_t> image_pad = tok->token_to_id(kImagePadToken);
  if (!image_pad) {
    return Err("load " + tok_path.string() + ": no " + std::string(kImagePadToken) + " token");
  }
  return QwenRuntime{std::move(*decoder), std::move(*embedder), std::move(vision),
                     std::move(*tok),     std::string(kQwenVersion), *image_pad,
                     std::move(state_shapes)};
}

std::string chat_prefix(std::string_view system) {
  std::string s(kSystemOpen);
  s += system;
  s += kUserOpen;
  return s;
}

std::string build_chat_prompt(std::string_view system, std::string_view user,
                              size_t image_placeholders) {
  std::string s = chat_prefix(system);
  if (image_placeholders > 0) {
    s += "<|vision_start|>";
    for (size_t i = 0; i < image_placeholders; ++i) s += "<|image_pad|>";
    s += "<|vision_end|>";
  }
  s += user;
  s += kAssistantOpen;
  return s;
}

Result<std::vector<uint32_t>> tokenize_ids(const QwenRuntime& rt, std::string_view text) {
  auto enc = rt.tokenizer.encode(text, /*add_special_tokens=*/false);
  if (!enc) return Err(enc.error());
  return std::move(enc->ids);
}

Result<std::vector<float>> embed_tokens(const QwenRuntime& rt, const std::vector<uint32_t>& ids) {
  if (ids.empty()) return std::vector<float>{};
  std::vector<int64_t> data(ids.begin(), ids.end());
  const std::vector<int64_t> shape = {1, static_cast<int64_t>(ids.size())};
  auto input = onnx::tensor_i64(data, shape);
  if (!input) return Err(input.error());
  const onnx::NamedInput in[] = {{"input_ids", &*input}};
  const std::string wanted[] = {"inputs_embeds"};
  auto out = rt.embedder.run(in, wanted);
  if (!out) return Err(out.error());
  auto value = out->get("inputs_embeds");
  if (!value) return Err(value.error());
  auto t = onnx::output_to_f32(**value);
  if (!t) return Err(t.error());
  if (t->data.size() != ids.size() * kHidden) {
    return Err("token embeddings of shape " + shape_text(t->shape) + " are not " +
               std::to_string(kHidden) + " values for each of " + std::to_string(ids.size()) +
               " tokens");
  }
  return std::move(t->data);
}

void push_cache_entry(DecoderCache& cache, std::string past_name, std::string present_name,
                      std::vector<int64_t> shape) {
  CacheEntry e;
  e.past_name = std::move(past_name);
  e.present_name = std::move(present_name);
  e.data.assign(element_count(shape), 0);
  e.shape = std::move(shape);
  cache.push_back(std::move(e));
}

Result<std::vector<int64_t>> initial_state_shape(
    std::string_view past_name, const std::optional<std::vector<int64_t>>& declared) {
  const std::string name(past_name);
  if (!declared) return Err("decoder state input `" + name + "` missing");
  std::vector<int64_t> shape = *declared;
  const bool cached_tokens = holds_cached_tokens(past_name);
  if (cached_tokens && (shape.size() != 4 || shape[2] > 0)) {
    return Err("decoder state input `" + name + "` declares shape " + shape_text(shape) +
               ", not 4 sizes with the cached tokens third");
  }
  for (size_t axis = 0; axis < shape.size(); ++axis) {
    if (shape[axis] >= 0) continue;
    if (axis == 0) {
      shape[axis] = 1;
    } else if (cached_tokens && axis == 2) {
      shape[axis] = 0;
    } else {
      return Err("decoder state input `" + name + "` declares shape " + shape_text(*declared) +
                 ", which leaves open a size other than the batch and the cached tokens");
    }
  }
  return shape;
}

DecoderCache empty_decoder_cache(const QwenRuntime& rt) {
  DecoderCache cache;
  const std::vector<std::array<std::string, 2>> names = state_names();
  cache.reserve(names.size());
  for (size_t i = 0; i < names.size() && i < rt.state_shapes.size(); ++i) {
    push_cache_entry(cache, names[i][0], names[i][1], rt.state_shapes[i]);
  }
  return cache;
}

std::vector<onnx::NamedInput> DecoderInputs::named() const {
  std::vector<onnx::NamedInput> out;
  out.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) out.push_back({names[i], &values[i]});
  return out;
}

Result<DecoderInputs> run_decoder(std::vector<float> embeds, size_t n, uint64_t total_length,
                                  std::vector<int64_t> positions) {
  DecoderInputs in;
  in.embeds = std::move(embeds);
  in.positions = std::move(positions);
  in.mask.assign(total_length, 1);
  in.shapes = {{1, static_cast<int64_t>(n), static_cast<int64_t>(kHidden)},
               {1, static_cast<int64_t>(total_length)},
               {3, 1, static_cast<int64_t>(n)}};
  auto e = onnx::tensor_f32(in.embeds, in.shapes[0]);
  if (!e) return Err(e.error());
  auto m = onnx::tensor_i64(in.mask, in.shapes[1]);
  if (!m) return Err(m.error());
  auto p = onnx::tensor_i64(in.positions, in.shapes[2]);
  if (!p) return Err(p.error());
  in.names = {"inputs_embeds", "attention_mask", "position_ids"};
  in.values.push_back(std::move(*e));
  in.values.push_back(std::move(*m));
  in.values.push_back(std::move(*p));
  return in;
}

Status cache_to_inputs(DecoderCache& cache, DecoderInputs& inputs) {
  inputs.state.reserve(inputs.state.size() + cache.size());
  for (CacheEntry& entry : cache) {
    Result<onnx::Value> v;
    if (element_count(entry.shape) == 0) {
      v = onnx::empty_tensor(ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16, entry.shape);
      entry.data.clear();
    } else {
      inputs.state.push_back(std::move(entry.data));
      entry.data.clear();
      v = onnx::tensor_f16(inputs.state.back(), entry.shape);
    }
    if (!v) return Err(v.error());
    inputs.names.push_back(entry.past_name);
    inputs.values.push_back(std::move(*v));
  }
  return {};
}

Status outputs_to_cache(DecoderCache& cache, const onnx::Outputs& outputs, uint64_t new_tokens) {
  for (CacheEntry& entry : cache) {
    auto value = outputs.get(entry.present_name);
    if (!value) return Err(value.error());
    auto state = onnx::view_f16(**value);
    if (!state) return Err(state.error());
    // The entry still holds the shape that was fed in; the shape is checked before anything is
    // copied, so a decoder whose state swells from run to run is stopped at its first run.
    std::vector<int64_t> expected = entry.shape;
    const bool grows = holds_cached_tokens(entry.past_name);
    if (grows && expected.size() == 4) expected[2] += static_cast<int64_t>(new_tokens);
    if (state->shape != expected) {
      return Err("decoder state `" + entry.present_name + "` of shape " + shape_text(state->shape) +
                 " is not " + shape_text(expected) +
                 (grows ? " (the shape fed in, grown by the run's tokens)" : " (the shape fed in)"));
    }
    entry.shape = std::move(expected);
    entry.data.assign(state->data.begin(), state->data.end());
  }
  return {};
}

Result<onnx::Outputs> run_decoder_session(const QwenRuntime& rt, const DecoderCache& cache,
                                          DecoderInputs& inputs) {
  std::vector<std::string> wanted;
  wanted.reserve(cache.size() + 1);
  wanted.emplace_back("logits");
  for (const CacheEntry& e : cache) wanted.push_back(e.present_name);
  const std::vector<onnx::NamedInput> named = inputs.named();
  return rt.decoder.run(named, wanted);
}

Positions mrope_positions(const std::vector<uint32_t>& ids, uint32_t image_pad_id,
                          const std::vector<std::array<uint64_t, 3>>& grids, uint64_t start) {
  const size_t n = ids.size();
  Positions out;
  out.rows.assign(3 * n, 0);
  int64_t* t_row = out.rows.data();
  int64_t* h_row = t_row + n;
  int64_t* w_row = h_row + n;
  uint64_t p = start;
  size_t image = 0;
  size_t i = 0;
  while (i < n) {
    if (ids[i] == image_pad_id && image < grids.size()) {
      const auto [t, h, w] = grids[image++];
      const uint64_t hw = std::max<uint64_t>(h * w, 1);
      const uint64_t block = std::min<uint64_t>(t * h * w, n - i);
      for (uint64_t j = 0; j < block; ++j) {
        t_row[i + j] = static_cast<int64_t>(p + j / hw);
        h_row[i + j] = static_cast<int64_t>(p + (h ? (j / std::max<uint64_t>(w, 1)) % h : 0));
        w_row[i + j] = static_cast<int64_t>(p + (w ? j % w : 0));
      }
      p += std::max({t, h, w});
      i += block == 0 ? 1 : block;
      continue;
    }
    t_row[i] = h_row[i] = w_row[i] = static_cast<int64_t>(p);
    ++p;
    ++i;
  }
  out.next = p;
  return out;
}

std::array<uint32_t, 2> vision_size(uint32_t width, uint32_t height, uint32_t budget) {
  const double w = std::max<uint32_t>(width, 1);
  const double h = std::max<uint32_t>(height, 1);
  const double s = std::min(1.0, std::sqrt(static_cast<double>(budget) / (w * h)));
  auto side = [&](double v) {
    const double r = std::nearbyint(v * s / 32.0);  // half to even in the default mode
    return static_cast<uint64_t>(32 * std::max(1.0, r));
  };
  uint64_t nw = side(w);
  uint64_t nh = side(h);
  // Rounding each side to the nearest multiple of 32 may raise the area a little above the budget
  // (at most to twice the budget while the short side still rounds to one block or more). Only the
  // lift of a side thinner than half a block up to 32 pixels can go further: a 1 × 1,000,000 strip
  // would become 32 × 448,000. Such an extreme strip has its long side trimmed back so that the
  // area stays within twice the budget; the short side is never below 32.
  const uint64_t cap = 2 * static_cast<uint64_t>(budget);
  if (nw * nh > cap && nw * nh > 32 * 32) {
    uint64_t& long_side = nw >= nh ? nw : nh;
    const uint64_t short_side = nw >= nh ? nh : nw;
    long_side = 32 * std::max<uint64_t>(1, cap / (32 * short_side));
  }
  return {static_cast<uint32_t>(nw), static_cast<uint32_t>(nh)};
}

std::vector<float> patch_rows(const Image& img) {
  const size_t gw = img.width() / kPatch;
  const size_t gh = img.height() / kPatch;
  const size_t patches = gw * gh;
  std::vector<float> rows(patches * kPatchValues);
  const std::vector<uint8_t>& px = img.u8();
  size_t row = 0;
  for (size_t by = 0; by < gh / 2; ++by) {
    for (size_t bx = 0; bx < gw / 2; ++bx) {
      for (size_t q = 0; q < 4; ++q) {
        const size_t py = 2 * by + q / 2;
        const size_t pxl = 2 * bx + q % 2;
        float* out = rows.data() + row * kPatchValues;
        for (size_t c = 0; c < 3; ++c) {
          for (size_t t = 0; t < 2; ++t) {
            for (size_t y = 0; y < kPatch; ++y) {
              for (size_t x = 0; x < kPatch; ++x) {
                const size_t sx = pxl * kPatch + x;
                const size_t sy = py * kPatch + y;
                const uint8_t v = px[(sy * img.width() + sx) * 3 + c];
                *out++ = normalized_sample(v, kSymmetricNorm, c);
              }
            }
          }
        }
        ++row;
      }
    }
  }
  return rows;
}

Result<VisionFeatures> vision_features(const QwenRuntime& rt, const Image& img, uint32_t budget) {
  if (!rt.vision) return Err("vision tower not loaded");
  const auto [nw, nh] = vision_size(img.width(), img.height(), budget);
  Image rgb = (nw == img.width() && nh == img.height())
                  ? to_rgb8(img)
                  : to_rgb8(resize(img, nw, nh, ResizeFilter::CatmullRom));
  const uint64_t gh = nh / kPatch;
  const uint64_t gw = nw / kPatch;
  std::vector<float> pixels = patch_rows(rgb);
  rgb = Image();
  const std::vector<int64_t> pixel_shape = {static_cast<int64_t>(gh * gw),
                                            static_cast<int64_t>(kPatchValues)};
  std::vector<int64_t> grid = {1, static_cast<int64_t>(gh), static_cast<int64_t>(gw)};
  const std::vector<int64_t> grid_shape = {1, 3};
  auto pv = onnx::tensor_f32(pixels, pixel_shape);
  if (!pv) return Err(pv.error());
  auto gv = onnx::tensor_i64(grid, grid_shape);
  if (!gv) return Err(gv.error());
  const onnx::NamedInput in[] = {{"pixel_values", &*pv}, {"image_grid_thw", &*gv}};
  const std::string wanted[] = {"image_features"};
  auto out = rt.vision->run(in, wanted);
  if (!out) return Err(out.error());
  auto value = out->get("image_features");
  if (!value) return Err(value.error());
  auto t = onnx::output_to_f32(**value);
  if (!t) return Err(t.error());
  VisionFeatures f;
  f.grid = {1, gh / 2, gw / 2};
  f.tokens = gh * gw / 4;
  if (t->data.size() != f.tokens * kHidden) {
    return Err("vision features of shape " + shape_text(t->shape) + " are not " +
               std::to_string(kHidden) + " values for each of " + std::to_string(f.tokens) +
               " image tokens");
  }
  f.features = std::move(t->data);
  return f;
}

Status splice_image(const std::vector<uint32_t>& ids, uint32_t image_pad_id,
                    std::vector<float>& embeds, const VisionFeatures& image) {
  std::vector<size_t> at;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == image_pad_id) at.push_back(i);
  }
  if (at.size() != image.tokens) {
    return Err("image placeholder count " + std::to_string(at.size()) + " != vision features " +
               std::to_string(image.tokens));
  }
  if (image.features.size() != image.tokens * kHidden || embeds.size() < ids.size() * kHidden) {
    return Err("vision features hold " + std::to_string(image.features.size()) + " values for " +
               std::to_string(image.tokens) + " image tokens");
  }
  for (size_t k = 0; k < at.size(); ++k) {
    std::copy_n(image.features.begin() + static_cast<std::ptrdiff_t>(k * kHidden), kHidden,
                embeds.begin() + static_cast<std::ptrdiff_t>(at[k] * kHidden));
  }
  return {};
}

Result<bool> prefix_tokenizes_cleanly(const QwenRuntime& rt, std::string_view prefix,
                                      std::string_view rest) {
  std::string whole(prefix);
  whole += rest;
  auto both = tokenize_ids(rt, whole);
  if (!both) return Err(both.error());
  auto a = tokenize_ids(rt, prefix);
  if (!a) return Err(a.error());
  auto b = tokenize_ids(rt, rest);
  if (!b) return Err(b.error());
  if (both->size() != a->size() + b->size()) return false;
  return std::equal(a->begin(), a->end(), both->begin()) &&
         std::equal(b->begin(), b->end(), both->begin() + static_cast<std::ptrdiff_t>(a->size()));
}

Result<PrefixCache> run_prefix(const QwenRuntime& rt, std::string_view prefix) {
  auto ids = tokenize_ids(rt, prefix);
  if (!ids) return Err(ids.error());
  auto embeds = embed_tokens(rt, *ids);
  if (!embeds) return Err(embeds.error());
  const size_t n = ids->size();
  const Positions pos = mrope_positions(*ids, rt.image_pad_id, {}, 0);
  PrefixCache out;
  out.cache = empty_decoder_cache(rt);
  for (size_t a = 0; a < n; a += kPrefixChunk) {
    const size_t b = std::min(n, a + kPrefixChunk);
    std::vector<float> chunk(embeds->begin() + static_cast<std::ptrdiff_t>(a * kHidden),
                             embeds->begin() + static_cast<std::ptrdiff_t>(b * kHidden));
    std::vector<int64_t> rows;
    rows.reserve(3 * (b - a));
    for (size_t r = 0; r < 3; ++r) {
      rows.insert(rows.end(), pos.rows.begin() + static_cast<std::ptrdiff_t>(r * n + a),
                  pos.rows.begin() + static_cast<std::ptrdiff_t>(r * n + b));
    }
    auto inputs = run_decoder(std::move(chunk), b - a, b, std::move(rows));
    if (!inputs) return Err(inputs.error());
    if (Status st = cache_to_inputs(out.cache, *inputs); !st) return Err(st.error());
    auto outputs = run_decoder_session(rt, out.cache, *inputs);
    if (!outputs) return Err(outputs.error());
    if (Status st = outputs_to_cache(out.cache, *outputs, b - a); !st) return Err(st.error());
  }
  out.prefix_text = std::string(prefix);
  out.tokens = n;
  out.next_position = pos.next;
  return out;
}

Result<std::optional<PrefixCache>> prime_prefix(const QwenRuntime& rt, std::string_view system,
                                                std::string_view sample_user) {
  const std::string prefix = chat_prefix(system);
  auto clean = prefix_tokenizes_cleanly(rt, prefix, sample_user);
  if (!clean) return Err(clean.error());
  if (!*clean) return std::optional<PrefixCache>{};
  auto cache = run_prefix(rt, prefix);
  if (!cache) return Err(cache.error());
  return std::optional<PrefixCache>(std::move(*cache));
}

}  // namespace vesk::labeler
