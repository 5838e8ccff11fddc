// Fixtures for the image-head tests: image categories, and the tiny models of
// tools/make_image_models.py laid into a model cache directory under the manifest's names and at
// the manifest's minimum sizes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "image_head/prompt_bank.h"
#include "image_head/prompt_cache.h"
#include "models/manifest.h"
#include "models/model_test_support.h"
#include "support/text_files.h"
#include "support/text_model_cache.h"
#include "taxonomy/taxonomy.h"

namespace vesk::test_support {

namespace fs = std::filesystem;

// An image category of the taxonomy with its CLIP prompts.
inline Category image_category(std::string id, std::vector<std::string> prompts) {
  Category c;
  c.id = std::move(id);
  c.modality = Modality::Image;
  c.clip_prompts = std::move(prompts);
  return c;
}

inline fs::path image_head_data(const std::string& name) {
  return fs::path(VESK_TEST_DATA) / "image_head" / name;
}

// Copies a JSON file to `to` with trailing spaces up to `min_size` bytes.
inline void lay_padded_json(const fs::path& json, const fs::path& to, uint64_t min_size) {
  std::string bytes = read_whole_file(json);
  if (bytes.size() < min_size) bytes.append(min_size - bytes.size(), ' ');
  write_file(to, bytes);
}

// The MobileCLIP2-S2 vision tower `model` (a file of image_head_data) and the CLIP tokenizer.
inline void lay_vision_tower(const fs::path& dir, const std::string& model) {
  const models::ModelSpec& spec = models::mobileclip2_spec();
  write_padded_model(image_head_data(model), dir / spec.files[0].name, spec.files[0].min_size);
  lay_padded_json(image_head_data("clip_tokenizer.json"), dir / spec.files[1].name,
                  spec.files[1].min_size);
}

// A whole CLIP ViT-B/32 model `model` and the CLIP tokenizer.
inline void lay_clip(const fs::path& dir, const std::string& model) {
  const models::ModelSpec& spec = models::clip_b32_spec();
  write_padded_model(image_head_data(model), dir / spec.files[0].name, spec.files[0].min_size);
  lay_padded_json(image_head_data("clip_tokenizer.json"), dir / spec.files[1].name,
                  spec.files[1].min_size);
}

// The text tower `model` under its manifest name (the tower's size is never checked), and the
// tokenizer it shares with the vision tower.
inline void lay_text_tower(const fs::path& dir, const std::string& model) {
  fs::copy_file(image_head_data(model), dir / models::kTextTowerFile,
                fs::copy_options::overwrite_existing);
  const models::ModelSpec& spec = models::mobileclip2_spec();
  if (!fs::exists(dir / spec.files[1].name)) {
    lay_padded_json(image_head_data("clip_tokenizer.json"), dir / spec.files[1].name,
                    spec.files[1].min_size);
  }
}

// The fixed vision tower (embedding [1, 0, 0, 0]) with a prompt cache for the built-in prompts:
// the screenshot rows score 3, every other row 0, except the people rows 20 and the animal rows
// 24.5, so that every image votes for screenshot and carries the animal tag but not people.
inline void lay_fixed_image_head(const fs::path& dir) {
  fs::create_directories(dir);
  lay_vision_tower(dir, "vision_fixed.onnx");
  PromptBank bank = *build_prompt_bank(builtin_taxonomy());
  std::vector<float> logits(bank.prompts.size(), 0.0f);
  for (size_t r = 0; r < bank.rows.size(); ++r) {
    if (bank.rows[r].first == "screenshot") logits[r] = 3.0f;
  }
  for (const TagRange& t : bank.tags) {
    for (size_t r = t.start; r < t.end; ++r) {
      if (t.id == "people") logits[r] = 20.0f;
      if (t.id == "animal") logits[r] = 24.5f;
    }
  }
  models::CacheDocument c{prompt_fingerprint(bank.prompts), std::string(kPromptCacheModel), {}, {}};
  for (float l : logits) c.rows.push_back({l / 100.0f, 0.0f, 0.0f, 0.0f});
  write_file(dir / kPromptCacheFileName, models::write_cache_document(c, kPromptCacheForm));
}

}  // namespace vesk::test_support
