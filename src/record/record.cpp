#include "record/record.h"

namespace vesk {
namespace {

// A list of floats as the next value of the compact writer `w`.
void write_floats_compact(json::Writer& w, std::span<const float> values) {
  // Position the writer for the next value (separator, member state), then stream the array
  // straight into its buffer.
  w.raw({});
  json::write_f32_array_compact(values, w.buffer());
}

void write_floats_pretty(json::Writer& w, std::span<const float> values) {
  json::write_f32_array_pretty(values, w);
}

// One member `key` holding the entry, its float lists written by `write_floats`.
template <class WriteFloats>
void write_embedding_entry(json::Writer& w, std::string_view key,
                           const std::optional<EmbeddingEntry>& entry, WriteFloats write_floats) {
  w.key(key);
  if (!entry) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("model");
  w.string(entry->model);
  w.key("dim");
  w.u64(entry->dim);
  w.key("ref");
  w.string(entry->ref);
  if (entry->vector) {
    w.key("vector");
    write_floats(w, *entry->vector);
  }
  if (entry->chunks) {
    w.key("chunks");
    w.begin_array();
    for (const std::vector<float>& chunk : *entry->chunks) write_floats(w, chunk);
    w.end_array();
  }
  w.end_object();
}

void write_category(json::Writer& w, const CategoryDecision& d) {
  w.begin_object();
  w.key("primary");
  w.string(d.primary);
  w.key("scores");
  w.begin_object();
  for (const auto& [id, score] : d.scores) {
    w.key(id);
    w.f32(score);
  }
  w.end_object();
  w.key("confidence");
  w.f32(d.confidence);
  w.key("needs_review");
  w.boolean(d.needs_review);
  w.end_object();
}

void write_entity(json::Writer& w, const Entity& e, std::string& masked) {
  w.begin_object();
  w.key("type");
  w.string(entity_type_name(e.type));
  w.key("span");
  w.begin_array();
  w.u64(e.start);
  w.u64(e.end);
  w.end_array();
  w.key("value_masked");
  masked.clear();
  e.value_masked.append_to(masked);
  w.string(masked);
  w.end_object();
}

void write_provenance_entry(json::Writer& w, const ProvenanceEntry& p) {
  w.begin_object();
  w.key("stage");
  w.string(stage_name(p.stage));
  w.key("signal");
  w.string(p.signal);
  w.key("score");
  w.f32(p.score);
  w.end_object();
}

void write_timing(json::Writer& w, const TimingMs& t) {
  w.begin_object();
  w.key("stage_a");
  w.u64(t.stage_a);
  const std::pair<std::string_view, uint64_t> optional_fields[] = {
      {"extract", t.extract}, {"ocr", t.ocr}, {"stage_b", t.stage_b}, {"enrichment", t.enrichment}};
  for (const auto& [name, ms] : optional_fields) {
    if (ms == 0) continue;
    w.key(name);
    w.u64(ms);
  }
  w.key("total");
  w.u64(t.total);
  w.end_object();
}

std::string render(const ClassificationRecord& record, bool pretty) {
  json::Writer w(pretty);
  // A record of millions of entities is hundreds of megabytes: its room is made once, not by
  // doubling (which holds the old and the new buffer at once). The room is more than an entity
  // takes (about 150 bytes in the pretty form, with its indentation and offsets): room reserved
  // but not written costs no memory.
  size_t room = 4096 + record.preview.size() +
                (record.extracted_text ? record.extracted_text->size() : 0);
  for (const Entity& e : record.entities) {
    room += entity_type_name(e.type).size() + e.value_masked.size() + (pretty ? 192 : 96);
  }
  w.buffer().reserve(room);
  write_record(w, record);
  return w.take();
}

}  // namespace

std::string_view source_kind_name(SourceKind k) {
  switch (k) {
    case SourceKind::String: return "string";
    case SourceKind::Image: return "image";
    case SourceKind::File: return "file";
  }
  return "string";
}

void write_embedding_entry_compact(json::Writer& w, std::string_view key,
                                   const std::optional<EmbeddingEntry>& entry) {
  write_embedding_entry(w, key, entry, write_floats_compact);
}

void write_embedding_entry_pretty(json::Writer& w, std::string_view key,
                                  const std::optional<EmbeddingEntry>& entry) {
  write_embedding_entry(w, key, entry, write_floats_pretty);
}

void write_string_list_field(json::Writer& w, std::string_view key,
                             const std::vector<std::string>& list) {
  w.key(key);
  w.begin_array();
  for (const std::string& s : list) w.string(s);
  w.end_array();
}

void write_record(json::Writer& w, const ClassificationRecord& r) {
  w.begin_object();
  w.key("item_id");
  w.string(r.item_id);
  w.key("schema_version");
  w.string(r.schema_version);
  w.key("source_kind");
  w.string(source_kind_name(r.source_kind));
  if (r.mime) {
    w.key("mime");
    w.string(*r.mime);
  }
  w.key("category");
  write_category(w, r.category);
  write_string_list_field(w, "labels", r.labels);
  write_string_list_field(w, "kelvo_tags", r.kelvo_tags);
  if (!r.label_tags.empty()) write_string_list_field(w, "label_tags", r.label_tags);
  if (r.extracted_text) {
    w.key("extracted_text");
    w.string(*r.extracted_text);
  }
  if (r.caption) {
    w.key("caption");
    w.string(*r.caption);
  }
  w.key("preview");
  w.string(r.preview);
  w.key("entities");
  w.begin_array();
  std::string masked;  // one buffer for every entity's masked value
  for (const Entity& e : r.entities) write_entity(w, e, masked);
  w.end_array();
  w.key("embeddings");
  w.begin_object();
  const auto write_entry = w.pretty() ? write_embedding_entry_pretty : write_embedding_entry_compact;
  if (r.embeddings.text) write_entry(w, "text", r.embeddings.text);
  if (r.embeddings.image) write_entry(w, "image", r.embeddings.image);
  w.end_object();
  w.key("provenance");
  w.begin_array();
  for (const ProvenanceEntry& p : r.provenance) write_provenance_entry(w, p);
  w.end_array();
  w.key("model_versions");
  w.begin_object();
  for (const auto& [name, version] : r.model_versions) {
    w.key(name);
    w.string(version);
  }
  w.end_object();
  w.key("timing_ms");
  write_timing(w, r.timing_ms);
  w.key("created_at");
  w.string(r.created_at);
  w.end_object();
}

std::string write_record_json(const ClassificationRecord& record) { return render(record, false); }

std::string write_record_json_pretty(const ClassificationRecord& record) {
  return render(record, true);
}

}  // namespace vesk
