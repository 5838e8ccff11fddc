// ClassificationRecord: the one result of classifying one item, and its JSON forms.
//
// The record is filled once by the item road and handed to the caller by value. Its JSON form is
// the program's main external interface, so the key names, key order and omission rules below
// are exact:
//   - `mime`, `extracted_text` and `caption` are left out when absent, `label_tags` when empty;
//   - `embeddings` holds `text` then `image`, each left out when absent (`{}` with neither);
//   - `timing_ms` always has `stage_a` and `total`; the four between them are left out when 0;
//   - `scores` and `model_versions` are written in ascending byte order of their keys;
//   - 32-bit floats are written in their shortest round-trip form, non-finite ones as null.
// Both layouts (compact on one line, indented by two spaces) carry the same members.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "fusion/entity.h"
#include "fusion/fusion.h"
#include "fusion/vote.h"

namespace vesk {

inline constexpr std::string_view kSchemaVersion = "vesk/0.1";

// How the item was handed over: a text, an image or a file.
enum class SourceKind : uint8_t { String, Image, File };

// "string", "image", "file".
std::string_view source_kind_name(SourceKind k);

// A reference to one embedding; the raw vectors only when they were asked for.
struct EmbeddingEntry {
  std::string model;  // version text of the model that made the vector
  uint64_t dim = 0;
  std::string ref;    // "vec:" + BLAKE3 hex of the vector's little-endian bytes
  std::optional<std::vector<float>> vector;
  std::optional<std::vector<std::vector<float>>> chunks;  // one vector per window of a long text

  bool operator==(const EmbeddingEntry&) const = default;
};

struct Embeddings {
  std::optional<EmbeddingEntry> text;
  std::optional<EmbeddingEntry> image;

  bool operator==(const Embeddings&) const = default;
};

// Whole milliseconds per stage.
struct TimingMs {
  uint64_t stage_a = 0;     // the deterministic stages
  uint64_t extract = 0;     // document and HTML text extraction
  uint64_t ocr = 0;
  uint64_t stage_b = 0;     // the learned stages
  uint64_t enrichment = 0;  // labeling
  uint64_t total = 0;       // the whole item

  bool operator==(const TimingMs&) const = default;
};

struct ClassificationRecord {
  std::string item_id;  // "blake3:" + hex of the item's bytes
  std::string schema_version{kSchemaVersion};
  SourceKind source_kind = SourceKind::String;
  std::optional<std::string> mime;
  CategoryDecision category;
  std::vector<std::string> labels;
  std::vector<std::string> kelvo_tags;
  std::vector<std::string> label_tags;
  std::optional<std::string> extracted_text;
  std::optional<std::string> caption;
  std::string preview;
  std::vector<Entity> entities;
  Embeddings embeddings;
  std::vector<ProvenanceEntry> provenance;
  std::map<std::string, std::string> model_versions;  // keys "emb", "img", "label", "ocr"
  TimingMs timing_ms;
  std::string created_at;  // RFC 3339, UTC

  bool operator==(const ClassificationRecord&) const = default;
};

// The compact JSON text of a record: one line, no white space outside strings, no trailing
// newline.
std::string write_record_json(const ClassificationRecord& record);

// The indented JSON text of a record (two spaces per level), no trailing newline.
std::string write_record_json_pretty(const ClassificationRecord& record);

// Writes the whole record as the next value of `w`, in w's layout.
void write_record(json::Writer& w, const ClassificationRecord& record);

// Append one member `key` holding the entry (or null when absent) to the object being written by
// a compact or an indented writer (`w.pretty()`); the float lists go through
// write_f32_array_compact or write_f32_array_pretty.
void write_embedding_entry_compact(json::Writer& w, std::string_view key,
                                   const std::optional<EmbeddingEntry>& entry);
void write_embedding_entry_pretty(json::Writer& w, std::string_view key,
                                  const std::optional<EmbeddingEntry>& entry);

// Appends one member `key` holding the list of texts to the object being written.
void write_string_list_field(json::Writer& w, std::string_view key,
                             const std::vector<std::string>& list);

}  // namespace vesk
