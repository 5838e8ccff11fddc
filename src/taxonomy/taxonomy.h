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

#include "base/json.h"
#include "base/result.h"

namespace vesk {

enum class Modality : uint8_t { Text, Image, File, Any };

// The JSON name: "text", "image", "file", "any".
std::string_view modality_name(Modality m);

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

// The name of a custom taxonomy file inside the model cache directory.
inline constexpr std::string_view kTaxonomyFileName = "taxonomy.json";

// Parses a taxonomy document. Each record is accepted as an object (exact keys, unknown keys
// skipped, duplicates refused) or as an array of its field values in declaration order. The error
// is the reader's message with its position, e.g.
// "missing field `categories` at line 1 column 17".
Result<Taxonomy> parse_taxonomy(std::string_view text);

// The taxonomy compiled into the program, parsed once on first use (thread-safe) and never changed
// afterwards, so any thread may read it. A built-in text that does not parse is a fatal internal
// error.
const Taxonomy& builtin_taxonomy();

// Loads `<cache_dir>/taxonomy.json`. A file that cannot be read (absent, not a regular file, no
// access, over kMaxCacheDocumentBytes of base/fs.h, not valid UTF-8) silently gives the built-in
// taxonomy; one that is read but does not parse prints "warning: ignoring invalid <path>:
// <message>" on standard error and gives the built-in taxonomy as well. Never fails.
Taxonomy load_taxonomy(const std::filesystem::path& cache_dir);

// Readers for one JSON value, shared by every JSON type that holds these values.
// A modality is one of the strings "text", "image", "file", "any".
json::ReadStatus read_modality(json::Reader& r, Modality& out);
// A list of texts, in order, duplicates kept.
json::ReadStatus read_string_array(json::Reader& r, std::vector<std::string>& out);

}  // namespace vesk
