// The road of one item: the per-item accumulator and the stage steps that write into it.
//
// classify_item (pipeline.h) is the entry. It sends the item down one road by its kind, then
// builds the record from what the road left behind:
//   String -> run_text_stages
//   File   -> run_file_stages (which hands text on to run_text_stages, images to
//             run_image_stages)
//   Image  -> run_image_stages
//   then   -> assemble_record
// These pieces are exposed for the tests. None of them changes the Pipeline.
#pragma once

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

// Everything the stages leave behind for one item; consumed by assemble_record.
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

// The text road for one text: Stage A (rule votes at `weight`, user rules), credentials and
// personal data as entities, then the learned head. `own_text` marks the item's own text (not
// one extracted from it), whose content tags the record takes. The credentials found mask the
// preview and, unless the item is an image, the extracted text. Does not keep the text itself.
void run_text_stages(const Pipeline& pipeline, std::string_view text, float weight, bool own_text,
                     ItemScratch& scratch);

// The file road for a file's bytes. Sniffs the kind and mime type, then:
//   - an image goes the image road;
//   - a text is the item's own text, unless it looks like an HTML page whose text can be
//     extracted: then that is the extracted text (mime "text/html");
//   - a PDF or Office document whose text can be extracted gives the extracted text and its kind
//     votes lowered to fallbacks; without text, its kind votes as they are;
//   - an archive or other binary gives its kind votes.
// Texts go on to run_text_stages; labeling them is left to the caller.
void run_file_stages(const Pipeline& pipeline, std::string_view bytes, const ItemOptions& options,
                     ItemScratch& scratch);

// The image road for an item's bytes: decoding, image hints, the image head and OCR (each when
// loaded), then labeling. Bytes that do not decode give one "image_decode_failed" vote.
void run_image_stages(const Pipeline& pipeline, std::string_view bytes, const ItemOptions& options,
                      ItemScratch& scratch);

// OCR of a decoded image with the pipeline's engine (which must be loaded), timed as `ocr`. An
// engine error becomes a zero-score "ocr_error:{error}" vote for `unsorted`. A text that is not
// blank gives the OCR votes, becomes the extracted text and goes down the text road at
// kOcrTextWeight (not as the item's own text); its credentials mask the extracted text.
void run_ocr_stage(const Pipeline& pipeline, const Image& image, ItemScratch& scratch);

// The labeling step, shared by texts and images. Runs only when the options ask for it and a
// labeler is loaded; an item with a credential or sensitive personal data is never labeled (a
// "labeling_skipped:sensitive" provenance note says so).
void run_labeling(const Pipeline& pipeline, const ItemOptions& options, const LabelInput& input,
                  ItemScratch& scratch);

// The record of an item from what its road left behind: the fused category, the labels, the tags
// by the tag policy (make_record_tags, record/record_text.h; an item is an image when it came as
// one or its mime type is an image type), provenance in stage order, the masked preview and extracted text,
// entities, embeddings and timings. `clock` has run since the item started; its reading is the
// total time.
ClassificationRecord assemble_record(const Pipeline& pipeline, const ItemInput& input,
                                     ItemScratch scratch, const Stopwatch& clock);

}  // namespace vesk
