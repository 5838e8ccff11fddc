// The road of one item: the per-item accumulator and the stage steps that write into it.
// classify_item (pipeline.h) is the entry; these pieces are exposed for the tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fusion/vote.h"
#include "image/image.h"
#include "pipeline/pipeline.h"
#include "record/record.h"
#include "text/secrets.h"

namespace vesk {

// Everything the stages leave behind for one item; consumed by the record assembly.
struct ItemScratch {
  std::vector<Vote> votes;
  std::vector<std::string> text_tags;
  std::vector<std::string> extra_tags;
  std::vector<std::string> label_tags;
  std::vector<ProvenanceEntry> provenance;
  std::vector<Entity> entities;
  std::vector<SecretHit> preview_spans;
  std::vector<SecretHit> extracted_spans;
  std::optional<std::string> extracted_text;
  std::optional<std::string> caption;
  std::optional<std::string> text;
  Embeddings embeddings;
  std::optional<std::string> mime;
  TimingMs timing;
  bool is_image = false;
};

// What the labeling step labels.
struct LabelInput {
  std::optional<std::string> text;
  const Image* image = nullptr;
};

// Weights of the text road: the item's own and extracted text, OCR text.
inline constexpr float kOwnTextWeight = 1.0f;
inline constexpr float kOcrTextWeight = 0.5f;

// The text road for one text: Stage A, credentials and personal data, then the learned head.
void run_text_stages(const Pipeline& pipeline, std::string_view text, float weight, bool own_text,
                     ItemScratch& scratch);

// The image road for an item's bytes.
void run_image_stages(const Pipeline& pipeline, std::string_view bytes, ItemScratch& scratch);

// The labeling step, shared by texts and images.
void run_labeling(const Pipeline& pipeline, const LabelInput& input, ItemScratch& scratch);

// Whether a file's text starts like an HTML page: in any letter case, "<!doctype html" or "<html"
// after a byte-order mark, white space, an XML declaration and comments, each optional.
bool looks_like_html(std::string_view text);

}  // namespace vesk
