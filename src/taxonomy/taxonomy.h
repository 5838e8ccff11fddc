// The taxonomy: the closed set of categories an item can be classified into, the labels an item
// may carry besides its category, and the optional bank of image content tags.
//
// A custom `taxonomy.json` in the model cache directory replaces the built-in one as a whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk {

enum class Modality : uint8_t { Text, Image, File, Any };

// "Text", "Image", "File", "Any".
std::string_view fmt_modality(Modality m);

struct Category {
  std::string id;
  Modality modality = Modality::Any;
  float threshold = 0.0f;                // confidence floor in fusion
  std::vector<std::string> kelvo_tags;   // host tags a decision for it contributes
  std::vector<std::string> clip_prompts; // zero-shot prompts of the image head
  std::vector<std::string> prototypes;   // example texts for the text head's centroid
};

struct Label {
  std::string id;
  std::vector<std::string> kelvo_tags;
};

struct ImageTag {
  std::string id;
  std::vector<std::string> prompts;
};

struct ImageTagBank {
  float threshold = 0.0f;
  float temperature = 10.0f;
  std::vector<std::string> background_prompts;
  std::vector<ImageTag> tags;
};

struct Taxonomy {
  std::string version;
  std::string notes;
  std::vector<Category> categories;  // file order
  std::vector<Label> labels;
  std::optional<ImageTagBank> image_tags;

  // The first category with this id, or nullptr.
  const Category* find_category(std::string_view id) const;
};

}  // namespace vesk
