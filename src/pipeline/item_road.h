// The roads an item takes through the stages, one for each kind (text, file, image): stage steps
// that each return what they found, and the findings a road gathers from them for the record.
//
// classify_item (pipeline.h) is the entry. It sends the item down one road by its kind, then
// builds the record from what the road found:
//   String -> run_text_stages
//   File   -> run_file_stages (which hands text on to run_text_stages, images to
//             run_image_stages)
//   Image  -> run_image_stages
//   then   -> assemble_record
// These pieces are exposed for the tests. None of them changes the Pipeline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "fusion/vote.h"
#include "image/image.h"
#include "pipeline/pipeline.h"
#include "record/record.h"
#include "text/secrets.h"

namespace vesk {

// A text the record shows (as preview or extracted text), with the credentials in it that the
// record masks.
struct ShownText {
  std::string text;
  std::vector<SecretHit> secrets;
};

// What an item's road found; consumed by assemble_record.
struct ItemFindings {
  std::vector<Vote> votes;
  std::vector<std::string> text_tags;   // content tags of the item's own text
  std::vector<std::string> extra_tags;  // user-rule tags, then the image head's
  std::vector<std::string> label_tags;
  std::vector<ProvenanceEntry> notes;  // the labeling step's
  std::vector<Entity> entities;
  std::optional<ShownText> text;       // the item's own text
  std::optional<ShownText> extracted;  // text taken out of the item (an image's caption included)
  std::optional<std::string> caption;
  Embeddings embeddings;
  std::optional<std::string> mime;
  TimingMs timing;
};

// Weights of the text road: the item's own and extracted text, OCR text.
inline constexpr float kOwnTextWeight = 1.0f;
inline constexpr float kOcrTextWeight = 0.5f;

// What the text road found in one text.
struct TextFindings {
  std::vector<Vote> votes;                // the rule and user-rule votes, then the learned ones
  std::vector<std::string> rule_tags;     // the user rules' tags
  std::vector<std::string> content_tags;  // for the item's own text only
  std::vector<Entity> entities;           // personal data and credentials, by start
  std::vector<SecretHit> secrets;         // the credentials
  std::optional<EmbeddingEntry> embedding;
  uint64_t stage_a_ms = 0;
  uint64_t stage_b_ms = 0;
};

// The text road for one text: Stage A (rule votes at `weight`, user rules), credentials and
// personal data as entities, then the learned head. `own_text` marks the item's own text (not
// one extracted from it), whose content tags the record takes.
TextFindings run_text_stages(const Pipeline& pipeline, std::string_view text, float weight,
                             bool own_text);

// A text sent down the text road, and what the road found in it.
struct ReadText {
  std::string text;
  TextFindings found;
};

// Merges one text's findings into the item's: votes, tags, entities and times add up; the first
// text embedding of an item is the one it keeps. The credential spans stay with the text shown.
void add_text_findings(ItemFindings& item, TextFindings found);

// The file road for a file's bytes. Sniffs the kind and mime type, then:
//   - an image goes the image road;
//   - a text is the item's own text, unless it looks like an HTML page whose text can be
//     extracted: then that is the extracted text (mime "text/html");
//   - a PDF or Office document whose text can be extracted gives the extracted text and its kind
//     votes lowered to fallbacks; without text, its kind votes as they are;
//   - an archive or other binary gives its kind votes.
// Texts go on to run_text_stages, then to labeling.
ItemFindings run_file_stages(const Pipeline& pipeline, std::string_view bytes,
                             const ItemOptions& options);

// The image road for an item's bytes: decoding, image hints, the image head and OCR (each when
// loaded), then labeling, whose caption joins the extracted text. Bytes that do not decode give
// one "image_decode_failed" vote.
ItemFindings run_image_stages(const Pipeline& pipeline, std::string_view bytes,
                              const ItemOptions& options);

// What OCR found in one image.
struct OcrFindings {
  std::vector<Vote> votes;        // the OCR votes, or the "ocr_error:{error}" vote
  std::optional<ReadText> text;   // the text read, when it is not blank
  uint64_t ms = 0;                // the engine's time (the record's `ocr`)
};

// OCR of a decoded image with the pipeline's engine (which must be loaded). An engine error
// becomes a zero-score "ocr_error:{error}" vote for `unsorted`. A text that is not blank gives
// the OCR votes and goes down the text road at kOcrTextWeight (not as the item's own text); the
// image road shows it as the extracted text.
OcrFindings run_ocr_stage(const Pipeline& pipeline, const Image& image);

// What the labeling step labels: an image, or else a text.
struct LabelInput {
  std::optional<std::string> text;
  const Image* image = nullptr;
};

// What the labeling step gives; nothing when it does not run.
struct Labeling {
  std::vector<ProvenanceEntry> notes;
  std::optional<std::string> caption;  // the label's title, its credentials masked
  std::vector<std::string> tags;
  uint64_t ms = 0;  // enrichment time
};

// The labeling step, shared by texts and images. Runs only when the options ask for it and a
// labeler is loaded; an item whose `entities` hold a credential or sensitive personal data is
// never labeled (a "labeling_skipped:sensitive" note says so).
Labeling run_labeling(const Pipeline& pipeline, const ItemOptions& options, const LabelInput& input,
                      const std::vector<Entity>& entities);

// The record of an item from what its road found: the fused category, the labels, the tags by
// the tag policy (make_record_tags, record/record_text.h; an item is an image when it came as one
// or its mime type is an image type), provenance in stage order, the preview (of the own text,
// else the extracted one) and the extracted text, each masked by its own credentials, entities,
// embeddings and timings. `clock` has run since the item started; its reading is the total time.
ClassificationRecord assemble_record(const Pipeline& pipeline, const ItemInput& input,
                                     ItemFindings item, const Stopwatch& clock);

}  // namespace vesk
