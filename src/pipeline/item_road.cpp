#include "pipeline/item_road.h"

#include <algorithm>
#include <span>

#include "base/clock.h"
#include "base/fs.h"
#include "base/hash.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "file/extract.h"
#include "file/filekind.h"
#include "file/magic.h"
#include "fusion/fusion.h"
#include "image/hints.h"
#include "image_head/image_head.h"
#include "labeler/labeler.h"
#include "ocr/ocr_engine.h"
#include "pipeline/image_learned.h"
#include "pipeline/text_learned.h"
#include "record/record_text.h"
#include "settings/limits.h"
#include "text/masking.h"
#include "text/pii.h"
#include "text/rules.h"
#include "text/tags.h"
#include "text/text_scan.h"

namespace vesk {
namespace {

constexpr std::string_view kPiiLabel = "pii_present";
constexpr float kDecodeFailedScore = 0.6f;
constexpr float kFallbackScore = 0.35f;

std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::optional<std::string> detected_mime(std::string_view bytes) {
  std::optional<std::string_view> m = detect_mime(bytes);
  if (!m) return std::nullopt;
  return std::string(*m);
}

bool is_image_mime(std::string_view mime) { return mime.starts_with("image/"); }

void append_votes(std::vector<Vote>& to, const std::vector<Vote>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

void run_text_stages(const Pipeline& pipeline, std::string_view text, float weight, bool own_text,
                     ItemScratch& scratch) {
  Stopwatch stage_a;
  const TextScan scan(text);
  std::vector<Vote> local = rule_votes(scan, weight);
  RuleMatches matches = apply_user_rules(pipeline.rules, text);
  for (std::string& t : matches.tags) scratch.extra_tags.push_back(std::move(t));
  append_votes(local, matches.votes);
  std::vector<SecretHit> hits = scan.secrets();
  if (own_text) scratch.text_tags = content_tags(scan);
  std::vector<Entity> entities = scan_pii(text);
  for (const SecretHit& h : hits) {
    std::string_view secret = text.substr(h.start, h.end - h.start);
    entities.push_back(Entity{"SECRET", h.start, h.end, mask_credential(secret, h.kind)});
  }
  sort_entities_by_start(entities);
  for (Entity& e : entities) scratch.entities.push_back(std::move(e));
  scratch.preview_spans = hits;
  if (!scratch.is_image) scratch.extracted_spans = hits;
  // The strong-rule and single-value tests steer only the learned step.
  TextSettlement settlement;
  if (pipeline.text_head) settlement = {settles_text(local), is_atomic_value(scan)};
  append_votes(scratch.votes, local);
  scratch.timing.stage_a += stage_a.elapsed_ms();
  run_learned_text_stage(pipeline, text, weight, settlement, hits, scratch);
}

void run_labeling(const Pipeline& pipeline, const ItemOptions& options, const LabelInput& input,
                  ItemScratch& scratch) {
  if (!options.label || !pipeline.labeler) return;
  Stage stage = scratch.is_image ? Stage::BImage : Stage::BText;
  bool secret = std::any_of(scratch.entities.begin(), scratch.entities.end(),
                            [](const Entity& e) { return e.type == "SECRET"; });
  if (secret || has_sensitive_entity(scratch.entities)) {
    scratch.provenance.push_back(ProvenanceEntry{stage, "labeling_skipped:sensitive", 0.0f});
    return;
  }
  Stopwatch clock;
  Result<std::optional<labeler::OpenLabel>> result =
      input.image != nullptr ? labeler::label_image(*pipeline.labeler, *input.image)
                             : labeler::label_text(*pipeline.labeler, input.text.value_or(""));
  scratch.timing.enrichment = clock.elapsed_ms();
  if (!result) {
    scratch.provenance.push_back(ProvenanceEntry{stage, "label_error:" + result.error(), 0.0f});
    return;
  }
  if (!*result) {
    scratch.provenance.push_back(ProvenanceEntry{stage, "label_unparsed", 0.0f});
    return;
  }
  labeler::OpenLabel& label = **result;
  if (!label.title.empty()) {
    std::string caption = mask_secrets(label.title, scan_secrets(label.title));
    if (scratch.is_image) {
      if (scratch.extracted_text) {
        *scratch.extracted_text += "\n\n" + caption;
      } else {
        scratch.extracted_text = caption;
      }
    }
    scratch.caption = std::move(caption);
    scratch.provenance.push_back(ProvenanceEntry{stage, "label_title", 0.0f});
  }
  for (std::string& t : label.tags) scratch.label_tags.push_back(std::move(t));
}

// OCR on the decoded image: its votes, the OCR text as the extracted text and, at half
// weight, down the text road. Timed as OCR.
void run_ocr_stage(const Pipeline& pipeline, const Image& image, ItemScratch& scratch) {
  Stopwatch clock;
  Result<ocr::OcrText> read = run_ocr(*pipeline.ocr_engine, image);
  scratch.timing.ocr = clock.elapsed_ms();
  if (!read) {
    scratch.votes.push_back(make_vote("unsorted", "ocr_error:" + read.error(), 0.0f, Stage::AImage));
    return;
  }
  if (unicode::is_blank(read->text)) return;
  append_votes(scratch.votes, ocr::ocr_votes(*read));
  scratch.extracted_text = read->text;
  run_text_stages(pipeline, read->text, kOcrTextWeight, false, scratch);
  // The credentials just found in the OCR text are those its masked copy hides.
  scratch.extracted_spans = scratch.preview_spans;
}

void run_image_stages(const Pipeline& pipeline, std::string_view bytes, const ItemOptions& options,
                      ItemScratch& scratch) {
  scratch.is_image = true;
  scratch.mime = detected_mime(bytes);
  Result<Image> decoded = decode_image(as_bytes(bytes));
  Stopwatch stage_a;
  if (!decoded) {
    scratch.votes.push_back(
        make_vote("file_binary", "image_decode_failed", kDecodeFailedScore, Stage::AFile));
    scratch.timing.stage_a += stage_a.elapsed_ms();
    return;
  }
  std::optional<std::string_view> mime;
  if (scratch.mime) mime = *scratch.mime;
  ImageHints hints = compute_image_hints(as_bytes(bytes), decoded->width(), decoded->height(), mime);
  append_votes(scratch.votes, hints.votes);
  scratch.timing.stage_a += stage_a.elapsed_ms();
  if (pipeline.ocr_engine) run_ocr_stage(pipeline, *decoded, scratch);
  if (pipeline.image_head) run_image_head(pipeline, *decoded, scratch);
  LabelInput label;
  label.image = &*decoded;
  run_labeling(pipeline, options, label, scratch);
}

namespace {

// A file that sniffs as text: an HTML page's extracted text when there is one, else the file's
// own text.
void run_text_file(const Pipeline& pipeline, std::string_view bytes, ItemScratch& scratch) {
  std::string text = utf8::lossy(bytes);
  if (looks_like_html(text)) {
    Stopwatch extract;
    std::optional<std::string> stripped = html_to_text(text);
    if (stripped) {
      scratch.timing.extract = extract.elapsed_ms();
      scratch.mime = "text/html";
      scratch.extracted_text = *stripped;
      run_text_stages(pipeline, *stripped, kOwnTextWeight, false, scratch);
      return;
    }
  }
  run_text_stages(pipeline, text, kOwnTextWeight, true, scratch);
  scratch.text = std::move(text);
}

// A PDF or Office document: its extracted text with the kind votes lowered to fallbacks, or the
// kind votes alone when no text comes out.
void run_document_file(const Pipeline& pipeline, std::string_view bytes, const FileSniff& sniff,
                       ItemScratch& scratch) {
  Stopwatch extract;
  std::optional<std::string> text =
      sniff.kind == FileKind::Pdf ? pdf_text(bytes) : office_text(bytes);
  scratch.timing.extract = extract.elapsed_ms();
  if (!text) {
    append_votes(scratch.votes, sniff.votes);
    return;
  }
  for (const Vote& v : sniff.votes) {
    scratch.votes.push_back(make_vote(v.category, v.signal + ":fallback", kFallbackScore, v.stage));
  }
  scratch.extracted_text = *text;
  run_text_stages(pipeline, *text, kOwnTextWeight, false, scratch);
}

}  // namespace

void run_file_stages(const Pipeline& pipeline, std::string_view bytes, const ItemOptions& options,
                     ItemScratch& scratch) {
  Stopwatch sniff_clock;
  FileSniff sniff = sniff_file_kind(bytes);
  scratch.timing.stage_a += sniff_clock.elapsed_ms();
  scratch.mime = sniff.mime;
  switch (sniff.kind) {
    case FileKind::Image:
      run_image_stages(pipeline, bytes, options, scratch);
      break;
    case FileKind::Text:
      run_text_file(pipeline, bytes, scratch);
      break;
    case FileKind::Pdf:
    case FileKind::Office:
      run_document_file(pipeline, bytes, sniff, scratch);
      break;
    case FileKind::Archive:
    case FileKind::Binary:
      append_votes(scratch.votes, sniff.votes);
      break;
  }
}

ClassificationRecord assemble_record(const Pipeline& pipeline, const ItemInput& input,
                                     ItemScratch scratch, const Stopwatch& clock) {
  FusionResult fused = fuse_votes(scratch.votes, pipeline.taxonomy);
  ClassificationRecord record;
  if (has_sensitive_entity(scratch.entities)) record.labels.emplace_back(kPiiLabel);

  const bool image =
      input.kind == SourceKind::Image || (scratch.mime && is_image_mime(*scratch.mime));
  RecordTags tags =
      make_record_tags(pipeline.taxonomy, fused.decision, record.labels, scratch.text_tags,
                       std::move(scratch.extra_tags), scratch.label_tags, image);
  record.kelvo_tags = std::move(tags.tags);
  record.label_tags = std::move(tags.label_tags);

  record.provenance = std::move(fused.provenance);
  for (ProvenanceEntry& e : tags.notes) record.provenance.push_back(std::move(e));
  for (ProvenanceEntry& e : scratch.provenance) record.provenance.push_back(std::move(e));

  const std::optional<std::string>& preview_source =
      scratch.text ? scratch.text : scratch.extracted_text;
  if (preview_source) record.preview = make_preview(mask_secrets(*preview_source, scratch.preview_spans));
  if (scratch.extracted_text) {
    record.extracted_text = mask_secrets(*scratch.extracted_text, scratch.extracted_spans);
  }

  record.category = std::move(fused.decision);
  scratch.timing.total = clock.elapsed_ms();
  record.item_id = "blake3:" + blake3_hex(input.data);
  record.created_at = now_rfc3339_utc();
  record.source_kind = input.kind;
  record.mime = std::move(scratch.mime);
  record.caption = std::move(scratch.caption);
  if (pipeline.labeler) record.model_versions["label"] = pipeline.labeler->runtime.version;
  record.entities = std::move(scratch.entities);
  record.embeddings = std::move(scratch.embeddings);
  if (pipeline.image_head) record.model_versions["img"] = pipeline.image_head->version;
  if (pipeline.ocr_engine) record.model_versions["ocr"] = pipeline.ocr_engine->version();
  record.timing_ms = scratch.timing;
  if (pipeline.text_head) record.model_versions["emb"] = pipeline.text_head->version;
  return record;
}

namespace {

// Texts are labeled once the whole item is read (images inside the image road): the own text,
// else the extracted one, when it is not blank.
void label_item_text(const Pipeline& pipeline, const ItemOptions& options, ItemScratch& scratch) {
  const std::optional<std::string>& source = scratch.text ? scratch.text : scratch.extracted_text;
  if (!source || unicode::is_blank(*source)) return;
  LabelInput label;
  label.text = *source;
  run_labeling(pipeline, options, label, scratch);
}

}  // namespace

ClassificationRecord classify_item(const Pipeline& pipeline, const ItemInput& input,
                                   const ItemOptions& options) {
  Stopwatch clock;
  ItemScratch scratch;
  switch (input.kind) {
    case SourceKind::String: {
      std::string text = utf8::lossy(input.data);
      scratch.mime = "text/plain";
      run_text_stages(pipeline, text, kOwnTextWeight, true, scratch);
      scratch.text = std::move(text);
      break;
    }
    case SourceKind::File:
      run_file_stages(pipeline, input.data, options, scratch);
      break;
    case SourceKind::Image:
      run_image_stages(pipeline, input.data, options, scratch);
      break;
  }
  if (!scratch.is_image) label_item_text(pipeline, options, scratch);
  return assemble_record(pipeline, input, std::move(scratch), clock);
}

std::optional<SourceKind> source_kind_hint(std::string_view word) {
  if (word == "file") return SourceKind::File;
  if (word == "image") return SourceKind::Image;
  if (word == "string") return SourceKind::String;
  return std::nullopt;
}

ClassificationRecord classify_bytes(const Pipeline& pipeline, std::string bytes,
                                    std::optional<SourceKind> kind, const ItemOptions& options) {
  SourceKind k = SourceKind::File;
  if (kind) {
    k = *kind;
  } else {
    std::optional<std::string_view> mime = detect_mime(bytes);
    if (mime && is_image_mime(*mime)) k = SourceKind::Image;
  }
  return classify_item(pipeline, ItemInput{std::move(bytes), k}, options);
}

Result<ClassificationRecord> classify_file(const Pipeline& pipeline,
                                           const std::filesystem::path& path,
                                           std::optional<SourceKind> kind,
                                           const ItemOptions& options, FileRead read) {
  Result<std::string> bytes = read == FileRead::RegularOnly
                                  ? read_regular_file(path, max_item_bytes())
                                  : read_file(path, max_item_bytes());
  if (!bytes) return Err("read " + display_path(path) + ": " + bytes.error());
  return classify_bytes(pipeline, std::move(*bytes), kind, options);
}

}  // namespace vesk
