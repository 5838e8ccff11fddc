/*
 * Scores an image against the text prompts of a taxonomy, giving category votes and tags. Loading
 * builds the prompt bank and then one of two models: an image-only tower with prompt embeddings
 * prepared in advance, or a combined text-and-image model with the prompts already tokenized.
 * Scoring picks the route by the model the head holds, and both routes hand one logit per prompt
 * to the same final step. That step relies on the order of the bank's prompts, which the
 * embeddings, token rows and tag ranges share.
 */
#include "image_head/image_head.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "base/fs.h"
#include "image_head/preprocess.h"
#include "image_head/prompt_cache.h"
#include "models/manifest.h"
#include "tokenizer/background_load.h"
#include "tokenizer/tokenizer.h"

namespace vesk {
namespace {

constexpr std::string_view kVisionTowerId = "mobileclip2-s2";
constexpr unsigned kSessionThreads = 2;
// The worker threads sleep as soon as an operator is done rather than spinning for more work: one
// image is one run, so spinning only burns a core after it (and the threads were still spinning
// when a one-shot run exited). Results are the same either way.
constexpr bool kSpinWait = false;

// Loads the image-only session and finds one embedding per prompt: from the stored document when
// one serves, otherwise by running the text tower over the prompts and writing the result for the
// next load. Either way prompt_embeds ends up as rows of dim values in prompt order.
Result<VisionTower> load_vision_tower(const std::filesystem::path& dir,
                                      const models::ModelSpec& spec, const PromptBank& bank) {
  VisionTower tower;
  Result<onnx::Session> session = onnx::create_session(dir / spec.files[0].name, kSessionThreads, kSpinWait);
  if (!session) return Err(session.error());
  tower.session = std::move(*session);
  const std::string fingerprint = prompt_fingerprint(bank.prompts);
  const size_t rows = bank.prompts.size();
  // The embedding is the first output's values: its length is known when the model fixes the
  // last axis (one image per run).
  std::optional<size_t> width;
  if (!tower.session.output_names().empty()) {
    auto shape = tower.session.declared_output_shape(tower.session.output_names().front());
    if (shape && shape->size() >= 2 && shape->back() > 0) width = size_t(shape->back());
  }
  if (auto stored = stored_prompt_embeds(dir, fingerprint, spec.version, rows, width)) {
    // A serving document holds one row per prompt, and the bank is never empty.
    tower.dim = stored->rows.front().size();
    tower.prompt_embeds = models::join_rows(stored->rows);
    return tower;
  }
  Result<PromptEmbeddings> embedded = embed_prompts_with_text_tower(dir, bank.prompts);
  if (!embedded) return Err(embedded.error());
  // With dim 0, prompt_logits would return nothing and scoring would fail on each image, so
  // loading fails instead.
  if (embedded->dim == 0) return Err("unexpected text embed shape");
  const models::CacheDocument cache{fingerprint, std::string(spec.version), {},
                                    models::split_rows(embedded->values, embedded->dim)};
  // The cache only saves the next load this work: a failed write is not reported.
  (void)write_file_atomically(dir / kPromptCacheFileName,
                              models::write_cache_document(cache, kPromptCacheForm));
  // Moved only now, since the cache document above is built from these same values.
  tower.prompt_embeds = std::move(embedded->values);
  tower.dim = embedded->dim;
  return tower;
}

Result<FullModel> load_full_model(const std::filesystem::path& dir, const models::ModelSpec& spec,
                                  const PromptBank& bank) {
  FullModel full;
  // The tokenizer is read on a second thread while the session is made.
  const std::filesystem::path tok_path = dir / spec.files[1].name;
  tokenizer::TokenizerLoad tokenizer_load =
      tokenizer::start_tokenizer_load(tok_path.string());
  Result<onnx::Session> session = onnx::create_session(dir / spec.files[0].name, kSessionThreads, kSpinWait);
  if (!session) return Err(session.error());
  full.session = std::move(*session);
  Result<tokenizer::Tokenizer> tok = tokenizer_load.get();
  if (!tok) return Err("load " + display_path(tok_path) + ": " + tok.error());
  if (Status st = tok->set_truncation(tokenizer::Truncation{kClipMaxTokens, tokenizer::Side::Right});
      !st) {
    return Err("load " + display_path(tok_path) + ": " + st.error());
  }
  auto encodings = tok->encode_batch(bank.prompts, /*add_special_tokens=*/true);
  if (!encodings) return Err("tokenize: " + encodings.error());
  // Rows share the longest prompt's length: prompts of 7, 5 and 9 tokens give width 9, and the
  // second row, starting at index 9, ends in four fill ids whose mask stays 0.
  for (const tokenizer::Encoding& e : *encodings) full.width = std::max(full.width, e.ids.size());
  const size_t n = encodings->size();
  full.input_ids.assign(n * full.width, kClipFillId);
  full.attention_mask.assign(n * full.width, 0);
  for (size_t i = 0; i < n; ++i) {
    const std::vector<uint32_t>& ids = (*encodings)[i].ids;
    for (size_t j = 0; j < ids.size(); ++j) {
      full.input_ids[i * full.width + j] = ids[j];
      full.attention_mask[i * full.width + j] = 1;
    }
  }
  return full;
}

// Divides every value by max(L2 norm, 1e-12), in single precision.
void normalise(std::vector<float>& v) {
  float sum = 0.0f;
  for (float x : v) sum += x * x;
  // The floor keeps an all-zero vector at zero; dividing by its true norm would give NaN. As an
  // example, {3, 4} has norm 5 and becomes {0.6, 0.8}.
  const float norm = std::max(std::sqrt(sum), 1e-12f);
  for (float& x : v) x /= norm;
}

// The largest logit of rows [start, end), NaN skipped; minus infinity for none.
float best_logit(std::span<const float> logits, size_t start, size_t end) {
  float best = -std::numeric_limits<float>::infinity();
  for (size_t r = start; r < end; ++r) {
    if (!std::isnan(logits[r]) && logits[r] > best) best = logits[r];
  }
  return best;
}

Result<ImageHeadScores> score_with_tower(const ImageHead& head, const VisionTower& tower,
                                         const Image& image) {
  std::vector<float> pixels = preprocess_image(image, kMobileClipPreprocess);
  const int64_t size = kMobileClipPreprocess.size;
  const int64_t shape[] = {1, 3, size, size};
  Result<onnx::Value> input = onnx::tensor_f32(pixels, shape);
  if (!input) return Err(input.error());
  const onnx::NamedInput inputs[] = {{"pixel_values", &*input}};
  Result<onnx::Outputs> outputs = tower.session.run(inputs);
  if (!outputs) return Err(outputs.error());
  Result<const onnx::Value*> first = outputs->at(0);
  if (!first) return Err(first.error());
  Result<onnx::TensorF32> out = onnx::output_to_f32(**first);
  if (!out) return Err(out.error());
  std::vector<float> embedding = std::move(out->data);
  // Normalised before the dot products, so the magnitude of the raw output does not scale the
  // logits.
  normalise(embedding);
  std::vector<float> logits = prompt_logits(embedding, tower.prompt_embeds, tower.dim);
  return scores_from_logits(head, logits, std::move(embedding));
}

Result<ImageHeadScores> score_with_full_model(const ImageHead& head, const FullModel& full,
                                              const Image& image) {
  std::vector<float> pixels = preprocess_image(image, kClipPreprocess);
  const int64_t size = kClipPreprocess.size;
  const int64_t pixel_shape[] = {1, 3, size, size};
  // The runtime reads its inputs from mutable buffers: the run gets its own copies.
  std::vector<int64_t> ids = full.input_ids;
  std::vector<int64_t> mask = full.attention_mask;
  // The flat array holds rows × width ids, so 360 ids at width 9 are 40 prompts. A width of 0
  // cannot be divided by, so the prompt count is used then.
  const int64_t rows = full.width ? int64_t(ids.size() / full.width) : int64_t(head.prompt_count);
  const int64_t id_shape[] = {rows, int64_t(full.width)};
  Result<onnx::Value> ids_value = onnx::tensor_i64(ids, id_shape);
  if (!ids_value) return Err(ids_value.error());
  Result<onnx::Value> pixel_value = onnx::tensor_f32(pixels, pixel_shape);
  if (!pixel_value) return Err(pixel_value.error());
  Result<onnx::Value> mask_value = onnx::tensor_i64(mask, id_shape);
  if (!mask_value) return Err(mask_value.error());
  const onnx::NamedInput inputs[] = {{"input_ids", &*ids_value},
                                     {"pixel_values", &*pixel_value},
                                     {"attention_mask", &*mask_value}};
  Result<onnx::Outputs> outputs = full.session.run(inputs);
  if (!outputs) return Err(outputs.error());
  Result<const onnx::Value*> logits_value = outputs->get("logits_per_image");
  if (!logits_value) return Err(logits_value.error());
  Result<onnx::TensorF32> logits = onnx::output_to_f32(**logits_value);
  if (!logits) return Err(logits.error());
  // The embedding is an extra here: if the output is missing or not readable as floats it stays
  // empty and the scores are still returned. Unlike in score_with_tower, it is not normalised.
  std::vector<float> embedding;
  if (Result<const onnx::Value*> embeds = outputs->get("image_embeds")) {
    if (Result<onnx::TensorF32> e = onnx::output_to_f32(**embeds)) embedding = std::move(e->data);
  }
  return scores_from_logits(head, logits->data, std::move(embedding));
}

}  // namespace

Result<ImageHead> load_image_head(const std::filesystem::path& dir, const Taxonomy& taxonomy) {
  const models::ModelSpec& spec = models::image_model_spec(dir);
  Result<PromptBank> bank = build_prompt_bank(taxonomy);
  if (!bank) return Err(bank.error());
  ImageHead head;
  if (spec.id == kVisionTowerId) {
    Result<VisionTower> tower = load_vision_tower(dir, spec, *bank);
    if (!tower) return Err(tower.error());
    head.model = std::move(*tower);
  } else {
    Result<FullModel> full = load_full_model(dir, spec, *bank);
    if (!full) return Err(full.error());
    head.model = std::move(*full);
  }
  head.version = std::string(spec.version);
  head.rows = std::move(bank->rows);
  head.tags = std::move(bank->tags);
  head.background = bank->background;
  head.threshold = bank->threshold;
  head.temperature = bank->temperature;
  // The prompt texts go away with the bank; their count stays so that scores_from_logits can check
  // the model's output.
  head.prompt_count = bank->prompts.size();
  return head;
}

Result<ImageHeadScores> score_image(const ImageHead& head, const Image& image) {
  if (const auto* tower = std::get_if<VisionTower>(&head.model)) {
    return score_with_tower(head, *tower, image);
  }
  // std::get throws if the head holds something else, so a further kind of model needs its own
  // branch above.
  return score_with_full_model(head, std::get<FullModel>(head.model), image);
}

std::vector<float> prompt_logits(std::span<const float> embedding,
                                 std::span<const float> prompt_embeds, size_t dim) {
  std::vector<float> logits;
  if (dim == 0) return logits;
  const size_t n = std::min(embedding.size(), dim);
  // Whole rows only: 1030 values with dim 512 give two logits, and the last 6 values are ignored.
  // Likewise n keeps the sum within the shorter of the two vectors.
  for (size_t r = 0; r + 1 <= prompt_embeds.size() / dim; ++r) {
    const float* row = prompt_embeds.data() + r * dim;
    float sum = 0.0f;
    for (size_t j = 0; j < n; ++j) sum += embedding[j] * row[j];
    logits.push_back(kVisionLogitScale * sum);
  }
  return logits;
}

std::optional<Vote> image_vote(std::string_view category, float score) {
  // Written as a negated comparison so that a NaN score gives no vote either; from the floor
  // upwards, the score is capped at kImageVoteCap.
  if (!(score >= kImageVoteFloor)) return std::nullopt;
  return make_vote(category, "clip:" + std::string(category), std::min(score, kImageVoteCap),
                   Stage::BImage);
}

void drop_people_tag(std::vector<std::string>& tags) {
  std::erase(tags, std::string("people"));
}

Result<ImageHeadScores> scores_from_logits(const ImageHead& head, std::span<const float> logits,
                                           std::vector<float> embedding) {
  // Category rows and tag ranges index into logits, so a short output is refused before any logit
  // is read. Extra logits are tolerated.
  if (logits.size() < head.prompt_count) {
    return Err("image model gave " + std::to_string(logits.size()) + " logits for " +
               std::to_string(head.prompt_count) + " prompts");
  }
  ImageHeadScores scores;
  scores.embedding = std::move(embedding);

  const size_t n = head.rows.size();
  // The softmax covers the category rows alone, which come first in the prompt order, so
  // background and tag prompts take no share of the probability.
  std::vector<float> p = onnx::softmax(logits.subspan(0, n));
  std::vector<std::pair<std::string_view, float>> categories;  // in first-row order
  for (size_t k = 0; k < n; ++k) {
    const std::string& id = head.rows[k].first;
    auto it = std::find_if(categories.begin(), categories.end(),
                           [&](const auto& c) { return c.first == id; });
    // Rows of one category add up, so several phrasings support each other: with 0.30 and 0.25 on
    // two rows, the category is scored once, at 0.55.
    if (it == categories.end()) {
      categories.emplace_back(id, p[k]);
    } else {
      it->second += p[k];
    }
  }
  for (const auto& [id, score] : categories) {
    if (std::optional<Vote> v = image_vote(id, score)) scores.votes.push_back(std::move(*v));
  }

  // Tags are judged against the background prompts; without any there is no baseline, and only the
  // votes and the embedding are returned.
  if (head.background.first >= head.background.second) return scores;
  const float u = best_logit(logits, head.background.first, head.background.second);
  std::optional<float> people, animal;
  for (const TagRange& t : head.tags) {
    const float v = best_logit(logits, t.start, t.end);
    // A logistic curve on the lead over the best background logit: equal logits give 0.5, and a
    // lead of one temperature gives 1 / (1 + e^-1), about 0.73. Each tag is judged alone, so
    // several may pass.
    const float prob = 1.0f / (1.0f + std::exp(-(v - u) / head.temperature));
    if (prob >= head.threshold) scores.tags.push_back(t.id);
    // Noted whether or not the tag passed, as the test after the loop compares raw logits.
    if (t.id == "people") people = v;
    if (t.id == "animal") animal = v;
  }
  // With either tag absent from the bank there is nothing to compare, and the tags stay as they
  // are.
  if (people && animal && *animal - *people >= kPeopleAnimalMargin) drop_people_tag(scores.tags);
  return scores;
}

}  // namespace vesk
