/*
 * Turns the bytes of one item into a classification record. classify_file reads them,
 * classify_bytes settles the source kind, and classify_item sends them down the string, file or
 * image road. Each road gathers votes, entities, texts and timings in an ItemFindings, and text
 * from whatever source passes through run_text_stages. Labeling comes after that, since entities
 * found earlier can forbid it. assemble_record finally fuses the votes and masks credentials,
 * using offsets that fit only the text they were found in, so each text travels with its own list
 * of them.
 */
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

// Record label set when has_sensitive_entity accepts the item's entities.
constexpr std::string_view kPiiLabel = "pii_present";
// Score of the single vote an image gets when it cannot be decoded.
constexpr float kDecodeFailedScore = 0.6f;
// Replaces the sniffed score of a PDF or Office kind vote once text was extracted from the
// document.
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

// Whether the first line of `text` that is not blank ends with a line feed inside it.
bool has_closed_first_line(std::string_view text) {
  // An unfinished last line does not count, because a cut may have shortened it: " \nabc\nde" is
  // true at abc, while " \nabc" finds no second line feed and is false.
  for (size_t pos = 0;;) {
    const size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) return false;
    if (!unicode::is_blank(text.substr(pos, lf - pos))) return true;
    pos = lf + 1;
  }
}

// The preview of a text with its credentials masked. Only a stretch at the start of a long text
// is masked, growing fourfold until the preview's line ends inside it: the preview (the first
// line that is not blank) is then the one the whole masked text gives, at the cost of the
// stretch, not of another copy of the text.
std::string masked_preview(std::string_view text, const std::vector<SecretHit>& secrets) {
  // The early stop in the inner loop needs ascending starts. With an unsorted list the whole text
  // is masked instead.
  const bool in_order = std::is_sorted(secrets.begin(), secrets.end(),
                                       [](const SecretHit& a, const SecretHit& b) { return a.start < b.start; });
  // Grows from the length actually used, not from a fixed series: a stretch widened to 4130 is
  // followed by one of 16520.
  for (size_t len = 4096; in_order && len < text.size(); len *= 4) {
    // The stretch never ends inside a credential.
    for (const SecretHit& h : secrets) {
      // Widening continues along the sorted list, so overlapping credentials are followed as a
      // chain: with len 4096, a hit at 4090-4130 moves the end to 4130, and a next one at
      // 4120-4200 moves it to 4200.
      if (h.start >= len) break;
      len = std::max<size_t>(len, h.end);
    }
    // Widening can reach the end of the text, and then the full masking below does the work.
    if (len >= text.size()) break;
    std::string masked = mask_secrets(text.substr(0, len), secrets);
    // The test looks at the masked stretch, not the raw one, because the preview is made from the
    // masked form.
    if (has_closed_first_line(masked)) return make_preview(masked);
  }
  return make_preview(mask_secrets(text, secrets));
}

}  // namespace

// Runs the rule-based stage first and the learned one after it, since the learned stage is steered
// by the rule votes and receives the credentials found. Votes keep that order: built-in rules,
// user rules, learned. Offsets in the secrets and entities count from the start of `text`, so they
// go stale if the text is changed before those offsets.
TextFindings run_text_stages(const Pipeline& pipeline, std::string_view text, float weight,
                             bool own_text) {
  TextFindings out;
  Stopwatch stage_a;
  const TextScan scan(text);
  out.votes = rule_votes(scan, weight);
  RuleMatches matches = apply_user_rules(pipeline.rules, text);
  out.rule_tags = std::move(matches.tags);
  append_votes(out.votes, matches.votes);
  out.secrets = scan.secrets();
  // Content tags are taken from the item's own text only, not from text that was extracted or read
  // by OCR.
  if (own_text) out.content_tags = content_tags(scan);
  out.entities = scan_pii(text);
  // Credentials are kept twice: as raw offsets in `secrets`, which later masking needs, and as
  // entities that carry the masked form instead of the credential itself.
  for (const SecretHit& h : out.secrets) {
    std::string_view secret = text.substr(h.start, h.end - h.start);
    out.entities.emplace_back(EntityType::Secret, h.start, h.end, mask_credential(secret, h.kind));
  }
  // The credentials were appended behind the personal data, so sorting is what interleaves the two
  // by position.
  sort_entities_by_start(out.entities);
  // The strong-rule and single-value tests steer only the learned step.
  TextSettlement settlement;
  // Read before the learned votes are appended, so settles_text judges rule votes alone. Without a
  // text head the settlement keeps its defaults and the tests are not run.
  if (pipeline.text_head) settlement = {settles_text(out.votes), is_atomic_value(scan)};
  // Stopped before the learned step, which reports its own time; otherwise that time would count
  // in both stages.
  out.stage_a_ms = stage_a.elapsed_ms();
  LearnedText learned = run_learned_text_stage(pipeline, text, weight, settlement, out.secrets);
  append_votes(out.votes, learned.votes);
  out.embedding = std::move(learned.embedding);
  out.stage_b_ms = learned.ms;
  return out;
}

// Consumes `found` except for its secrets, which have no place in the item; a caller that still
// needs them must move them out first, as add_read_text does.
void add_text_findings(ItemFindings& item, TextFindings found) {
  append_votes(item.votes, found.votes);
  for (std::string& t : found.rule_tags) item.extra_tags.push_back(std::move(t));
  for (std::string& t : found.content_tags) item.text_tags.push_back(std::move(t));
  // A text dense with personal data has millions of entities: the list moves whole, or its
  // entries move into room made for them at once.
  if (item.entities.empty()) {
    item.entities = std::move(found.entities);
  } else {
    item.entities.reserve(item.entities.size() + found.entities.size());
    for (Entity& e : found.entities) item.entities.push_back(std::move(e));
  }
  // The first text embedding is kept, and a later text does not replace it.
  if (!item.embeddings.text) item.embeddings.text = std::move(found.embedding);
  // Times are added, not set, because the item may already hold those of an earlier step.
  item.timing.stage_a += found.stage_a_ms;
  item.timing.stage_b += found.stage_b_ms;
}

// Gives an empty Labeling when labeling is off or no labeler is loaded. The other ways to end
// without a label each leave a zero-score note saying why, so a labeling failure does not fail the
// item.
Labeling run_labeling(const Pipeline& pipeline, const ItemOptions& options, const LabelInput& input,
                      const std::vector<Entity>& entities) {
  Labeling out;
  if (!options.label || !pipeline.labeler) return out;
  Stage stage = input.image != nullptr ? Stage::BImage : Stage::BText;
  bool secret = std::any_of(entities.begin(), entities.end(),
                            [](const Entity& e) { return e.type == EntityType::Secret; });
  // Decided before the labeler is called, so an item with a credential or sensitive entity among
  // `entities` is not passed to it. The list must therefore be complete by the time of the call.
  if (secret || has_sensitive_entity(entities)) {
    out.notes.push_back(ProvenanceEntry{stage, "labeling_skipped:sensitive", 0.0f});
    return out;
  }
  Stopwatch clock;
  // Two levels of failure: an error in the Result means the call failed, and an empty optional
  // inside it means that no label could be made of the answer. They lead to different notes.
  Result<std::optional<labeler::OpenLabel>> result =
      input.image != nullptr ? labeler::label_image(*pipeline.labeler, *input.image)
                             : labeler::label_text(*pipeline.labeler, input.text.value_or(""));
  out.ms = clock.elapsed_ms();
  if (!result) {
    out.notes.push_back(ProvenanceEntry{stage, "label_error:" + result.error(), 0.0f});
    return out;
  }
  if (!*result) {
    out.notes.push_back(ProvenanceEntry{stage, "label_unparsed", 0.0f});
    return out;
  }
  labeler::OpenLabel& label = **result;
  if (!label.title.empty()) {
    // The title is new text, so it is scanned for credentials of its own; offsets from the item's
    // text would not fit it. Later users of the caption rely on its being masked already.
    out.caption = mask_secrets(label.title, scan_secrets(label.title));
    out.notes.push_back(ProvenanceEntry{stage, "label_title", 0.0f});
  }
  out.tags = std::move(label.tags);
  return out;
}

namespace {

ReadText read_text(const Pipeline& pipeline, std::string text, float weight, bool own_text) {
  // The stages run on `text` before it is moved into the result. The move leaves its contents
  // unchanged, so the offsets found still fit.
  TextFindings found = run_text_stages(pipeline, text, weight, own_text);
  return ReadText{std::move(text), std::move(found)};
}

// Merges what the text road found into `item` and gives the text back with its credentials, for
// the record to show.
ShownText add_read_text(ItemFindings& item, ReadText read) {
  // Takes the secrets out before the findings are merged, which would drop them. Text and offsets
  // stay paired for the masking in assemble_record.
  ShownText shown{std::move(read.text), std::move(read.found.secrets)};
  add_text_findings(item, std::move(read.found));
  return shown;
}

void add_labeling(ItemFindings& item, Labeling labeling) {
  for (ProvenanceEntry& e : labeling.notes) item.notes.push_back(std::move(e));
  // Overwrites the caption, which works because each road labels an item at most once.
  item.caption = std::move(labeling.caption);
  for (std::string& t : labeling.tags) item.label_tags.push_back(std::move(t));
  item.timing.enrichment += labeling.ms;
}

}  // namespace

// The caller must have checked that the pipeline holds an OCR engine. `ms` covers the reading of
// the image only; the text stages run on the result keep their own times, which reach the item
// when the text is merged.
OcrFindings run_ocr_stage(const Pipeline& pipeline, const Image& image) {
  OcrFindings out;
  Stopwatch clock;
  Result<ocr::OcrText> read = run_ocr(*pipeline.ocr_engine, image);
  out.ms = clock.elapsed_ms();
  if (!read) {
    out.votes.push_back(make_vote("unsorted", "ocr_error:" + read.error(), 0.0f, Stage::AImage));
    return out;
  }
  // A picture without legible text gives neither votes nor a text, so `extracted` stays unset
  // unless a caption fills it later.
  if (unicode::is_blank(read->text)) return out;
  out.votes = ocr::ocr_votes(*read);
  out.text = read_text(pipeline, std::move(read->text), kOcrTextWeight, false);
  return out;
}

// Goes from decoding through hints, OCR and the image head to labeling. OCR must come before
// labeling: it is what finds entities inside the picture, and those decide whether the labeler may
// see it.
ItemFindings run_image_stages(const Pipeline& pipeline, std::string_view bytes,
                              const ItemOptions& options) {
  ItemFindings item;
  item.mime = detected_mime(bytes);
  Result<Image> decoded = decode_image(as_bytes(bytes));
  // Started after the decoding, whose time thus shows up in the item's total but not in stage A.
  Stopwatch stage_a;
  if (!decoded) {
    // Nothing below can work without pixels, so this one vote is all an undecodable image
    // contributes.
    item.votes.push_back(
        make_vote("file_binary", "image_decode_failed", kDecodeFailedScore, Stage::AFile));
    item.timing.stage_a += stage_a.elapsed_ms();
    return item;
  }
  std::optional<std::string_view> mime;
  if (item.mime) mime = *item.mime;
  ImageHints hints = compute_image_hints(as_bytes(bytes), decoded->width(), decoded->height(), mime);
  append_votes(item.votes, hints.votes);
  item.timing.stage_a += stage_a.elapsed_ms();
  if (pipeline.ocr_engine) {
    OcrFindings ocr = run_ocr_stage(pipeline, *decoded);
    item.timing.ocr = ocr.ms;
    append_votes(item.votes, ocr.votes);
    if (ocr.text) item.extracted = add_read_text(item, std::move(*ocr.text));
  }
  if (pipeline.image_head) {
    ImageHeadFindings head = run_image_head(pipeline, *decoded);
    append_votes(item.votes, head.votes);
    for (std::string& t : head.tags) item.extra_tags.push_back(std::move(t));
    item.embeddings.image = std::move(head.embedding);
    item.timing.stage_b += head.ms;
  }
  LabelInput label;
  label.image = &*decoded;
  // Passes the entities gathered so far, which for an image are those of its OCR text.
  add_labeling(item, run_labeling(pipeline, options, label, item.entities));
  // An image's caption is also text taken out of it: after the OCR text, if any.
  if (item.caption) {
    if (item.extracted) {
      // Appending behind the OCR text leaves the offsets of its credentials valid. The caption was
      // masked when it was made, so it adds no entries to that list; for the same reason the list
      // is empty when the caption stands alone.
      item.extracted->text += "\n\n" + *item.caption;
    } else {
      item.extracted = ShownText{*item.caption, {}};
    }
  }
  return item;
}

namespace {

// What a text file or a document gave: its kind votes, the text the record shows (the file's
// own, or extracted from it) with what the text road found in it, and the extraction's time.
struct FileText {
  std::vector<Vote> kind_votes;     // before the text's votes
  std::optional<std::string> mime;  // replaces the sniffed mime type when set
  // Unset when a document gave no text; its kind votes then stand alone.
  std::optional<ReadText> text;
  bool own_text = false;            // the file's own text, else extracted
  uint64_t extract_ms = 0;
};

// A file that sniffs as text: an HTML page's extracted text when there is one, else the file's
// own text.
FileText run_text_file(const Pipeline& pipeline, std::string_view bytes) {
  // From here on offsets refer to this decoded string, which can differ in length from the file's
  // bytes.
  std::string text = utf8::lossy(bytes);
  FileText out;
  if (looks_like_html(text)) {
    Stopwatch extract;
    std::optional<std::string> stripped = html_to_text(text);
    // When the extraction gives nothing, the page is handled as plain text below, with the sniffed
    // mime type and an extraction time of 0.
    if (stripped) {
      out.extract_ms = extract.elapsed_ms();
      out.mime = "text/html";
      out.text = read_text(pipeline, std::move(*stripped), kOwnTextWeight, false);
      return out;
    }
  }
  out.text = read_text(pipeline, std::move(text), kOwnTextWeight, true);
  out.own_text = true;
  return out;
}

// A PDF or Office document: its extracted text with the kind votes lowered to fallbacks, or the
// kind votes alone when no text comes out.
FileText run_document_file(const Pipeline& pipeline, std::string_view bytes,
                           const FileSniff& sniff) {
  // Expects a PDF or an Office document; whatever is not a PDF is handed to office_text.
  FileText out;
  Stopwatch extract;
  std::optional<std::string> text =
      sniff.kind == FileKind::Pdf ? pdf_text(bytes) : office_text(bytes);
  out.extract_ms = extract.elapsed_ms();
  if (!text) {
    // Without text the sniffed votes are the only evidence, so they keep their full scores.
    out.kind_votes = sniff.votes;
    return out;
  }
  // The kind votes stay beside the text's votes, marked and lowered: a signal `x` becomes
  // `x:fallback` with score 0.35.
  for (const Vote& v : sniff.votes) {
    out.kind_votes.push_back(make_vote(v.category, v.signal + ":fallback", kFallbackScore, v.stage));
  }
  out.text = read_text(pipeline, std::move(*text), kOwnTextWeight, false);
  return out;
}

void add_file_text(ItemFindings& item, FileText file) {
  append_votes(item.votes, file.kind_votes);
  item.timing.extract = file.extract_ms;
  // Replaces the sniffed type only when the text road knows better, as for an HTML page.
  if (file.mime) item.mime = std::move(file.mime);
  // Below, `own_text` picks the slot: the file's own text goes to `text` and anything extracted to
  // `extracted`. One of the two is filled, which is what the later choice of own text before
  // extracted text builds on.
  if (!file.text) return;
  (file.own_text ? item.text : item.extracted) = add_read_text(item, std::move(*file.text));
}

// Texts are labeled once the whole item is read (images inside the image road): the own text,
// else the extracted one, when it is not blank.
Labeling label_item_text(const Pipeline& pipeline, const ItemOptions& options,
                         const ItemFindings& item) {
  // Without labeling the text is not copied for it.
  if (!options.label || !pipeline.labeler) return {};
  const std::optional<ShownText>& source = item.text ? item.text : item.extracted;
  if (!source || unicode::is_blank(source->text)) return {};
  LabelInput label;
  label.text = source->text;
  // The gate in run_labeling looks at the entities of the whole item, so this must follow the
  // merging of the text findings.
  return run_labeling(pipeline, options, label, item.entities);
}

}  // namespace

ItemFindings run_file_stages(const Pipeline& pipeline, std::string_view bytes,
                             const ItemOptions& options) {
  Stopwatch sniff_clock;
  FileSniff sniff = sniff_file_kind(bytes);
  // Kept aside and added at the end, because the image branch replaces the whole item and would
  // wipe a time stored in it now.
  const uint64_t sniff_ms = sniff_clock.elapsed_ms();
  ItemFindings item;
  if (sniff.kind == FileKind::Image) {
    // The image road labels the item itself, so the labeling below belongs to the other branch
    // alone.
    item = run_image_stages(pipeline, bytes, options);
  } else {
    item.mime = sniff.mime;
    switch (sniff.kind) {
      case FileKind::Text:
        add_file_text(item, run_text_file(pipeline, bytes));
        break;
      case FileKind::Pdf:
      case FileKind::Office:
        add_file_text(item, run_document_file(pipeline, bytes, sniff));
        break;
      case FileKind::Image:  // taken above
      case FileKind::Archive:
      case FileKind::Binary:
        // Archives and other binaries are not opened for text: the sniffed votes are all they get,
        // and the labeling step finds no text and returns empty.
        append_votes(item.votes, sniff.votes);
        break;
    }
    add_labeling(item, label_item_text(pipeline, options, item));
  }
  item.timing.stage_a += sniff_ms;
  return item;
}

// Consumes the item. Fields are moved out one by one, so the order matters: the mime type and the
// fused decision are read for the tags before they move into the record.
ClassificationRecord assemble_record(const Pipeline& pipeline, const ItemInput& input,
                                     ItemFindings item, const Stopwatch& clock) {
  FusionResult fused = fuse_votes(item.votes, pipeline.taxonomy);
  ClassificationRecord record;
  // Set before the tags are made, because make_record_tags takes the record's labels as input.
  if (has_sensitive_entity(item.entities)) record.labels.emplace_back(kPiiLabel);

  // A file that turned out to hold an image counts as one here, even though its source kind stays
  // File.
  const bool image =
      input.kind == SourceKind::Image || (item.mime && is_image_mime(*item.mime));
  RecordTags tags =
      make_record_tags(pipeline.taxonomy, fused.decision, record.labels, item.text_tags,
                       std::move(item.extra_tags), item.label_tags, image);
  record.kelvo_tags = std::move(tags.tags);
  record.label_tags = std::move(tags.label_tags);

  record.provenance = std::move(fused.provenance);
  // Provenance reads in order: the fusion's entries, then those about tags, then the item's own
  // notes such as a skipped labeling.
  for (ProvenanceEntry& e : tags.notes) record.provenance.push_back(std::move(e));
  for (ProvenanceEntry& e : item.notes) record.provenance.push_back(std::move(e));

  // The text and its credentials come from the same ShownText; offsets from the other one would
  // mask the wrong stretch.
  const std::optional<ShownText>& preview_source = item.text ? item.text : item.extracted;
  if (preview_source) {
    record.preview = masked_preview(preview_source->text, preview_source->secrets);
  }
  // Extracted text is stored whole once masked, whereas the item's own text is shown only as a
  // preview.
  if (item.extracted) record.extracted_text = mask_secrets(item.extracted->text, item.extracted->secrets);

  record.category = std::move(fused.decision);
  // Taken after fusion, tagging and masking, and before the hashing below, which is therefore not
  // part of the total.
  item.timing.total = clock.elapsed_ms();
  // Hashes the input bytes as they came, before any decoding, so equal bytes give the same id
  // whatever their source kind or the options.
  record.item_id = "blake3:" + blake3_hex(input.data);
  record.created_at = now_rfc3339_utc();
  record.source_kind = input.kind;
  record.mime = std::move(item.mime);
  record.caption = std::move(item.caption);
  // Versions are recorded for the models the pipeline holds, whether or not this item made use of
  // them.
  if (pipeline.labeler) record.model_versions["label"] = pipeline.labeler->runtime.version;
  record.entities = std::move(item.entities);
  record.embeddings = std::move(item.embeddings);
  if (pipeline.image_head) record.model_versions["img"] = pipeline.image_head->version;
  if (pipeline.ocr_engine) record.model_versions["ocr"] = pipeline.ocr_engine->version();
  record.timing_ms = item.timing;
  if (pipeline.text_head) record.model_versions["emb"] = pipeline.text_head->version;
  return record;
}

ClassificationRecord classify_item(const Pipeline& pipeline, const ItemInput& input,
                                   const ItemOptions& options) {
  // Started before any stage runs, so the total also covers work no stage counts, such as decoding
  // an image.
  Stopwatch clock;
  ItemFindings item;
  switch (input.kind) {
    case SourceKind::String:
      item.mime = "text/plain";
      // A string is its own text, so it fills `text` and takes part in content tags.
      item.text = add_read_text(
          item, read_text(pipeline, utf8::lossy(input.data), kOwnTextWeight, true));
      add_labeling(item, label_item_text(pipeline, options, item));
      break;
    case SourceKind::File:
      item = run_file_stages(pipeline, input.data, options);
      break;
    case SourceKind::Image:
      item = run_image_stages(pipeline, input.data, options);
      break;
  }
  return assemble_record(pipeline, input, std::move(item), clock);
}

// Matches exactly, including case; an unknown word gives nothing and leaves the decision to the
// caller.
std::optional<SourceKind> source_kind_hint(std::string_view word) {
  if (word == "file") return SourceKind::File;
  if (word == "image") return SourceKind::Image;
  if (word == "string") return SourceKind::String;
  return std::nullopt;
}

// A given kind is followed without a look at the bytes. Otherwise the bytes are taken as a file,
// or as an image when their detected type starts with "image/"; they are not guessed to be a
// string.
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
  // Both ways of reading apply the same size limit, so the choice affects which paths are accepted
  // and not how much is read.
  Result<std::string> bytes = read == FileRead::RegularOnly
                                  ? read_regular_file(path, max_item_bytes())
                                  : read_file(path, max_item_bytes());
  if (!bytes) return Err("read " + display_path(path) + ": " + item_read_error(bytes.error()));
  return classify_bytes(pipeline, std::move(*bytes), kind, options);
}

}  // namespace vesk
