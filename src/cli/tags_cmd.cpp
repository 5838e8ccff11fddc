/*
 * Builds the reply of each tags command as one JSON text in memory and writes it only when it is
 * complete. For bound, standard input is parsed, emitted tags are counted, the unknown ones are
 * embedded, and absorb_tags works them into the report's vocabulary before the report is rendered.
 * For vectors, the tags, their glosses and the embeddings are parallel lists that are joined by
 * index at the end. Errors travel back as results to the two run functions, which then print
 * nothing.
 */
#include "cli/tags_cmd.h"

#include <cstddef>
#include <new>
#include <string_view>
#include <utility>

#include "base/fs.h"
#include "base/out_of_memory.h"
#include "base/utf8.h"
#include "cli/output.h"
#include "models/manifest.h"
#include "settings/limits.h"
#include "taxonomy/taxonomy.h"
#include "text_head/encoder.h"
#include "text_head/tag_glosses.h"

namespace vesk::cli {
namespace {

using text_head::Rep;

json::Value f32_array(std::span<const float> values) {
  json::Array out;
  out.reserve(values.size());
  for (float x : values) out.emplace_back(x);  // widened exactly; non-finite becomes null
  return out;
}

std::string render(const json::Value& doc, bool compact) {
  return compact ? json::to_json_compact(doc) : json::to_json_pretty(doc);
}

// The newline is joined to the document first, so that one write_stdout call covers both and there
// is one outcome to return.
Status print_document(const std::string& doc) {
  std::string text = doc;
  text += '\n';
  return write_stdout(text);
}

// The whole of standard input as UTF-8 text, up to the per-item read bound.
Result<std::string> read_input_text() {
  Result<std::string> text = read_standard_input_item();
  if (!text) return text;
  // Checked before parsing, so that bad bytes get this message and not one with the "parse stdin:
  // " prefix.
  if (!utf8::is_valid(*text)) return Err("stream did not contain valid UTF-8");
  return text;
}

// Fills the report on one of three paths. With reconcile the vocabulary is clustered against
// itself and emitted tags are ignored; with no emitted tags it is returned as read; otherwise the
// unknown tags are embedded and absorbed. On the first two paths no encoder is loaded, so added
// and model_version stay empty.
Result<BoundReport> bound(const TagsBound& args) {
  Result<std::string> text = read_input_text();
  if (!text) return Err(text.error());
  Result<text_head::BoundInput> input = text_head::parse_bound_input(*text);
  if (!input) return Err("parse stdin: " + input.error());
  // The raw text is no longer needed and can be large, so its memory is given up before an encoder
  // is loaded. The parsed input must therefore hold no views into it.
  text->clear();
  text->shrink_to_fit();

  const std::filesystem::path dir = vesk::models::models_dir();
  BoundReport report;
  report.threshold = args.threshold;
  report.min_count = args.min_count;
  // The first vector stands for the whole vocabulary; an empty one gives 0, which stays unless an
  // encoder is loaded below.
  report.dim = input->vocabulary.empty() ? 0 : input->vocabulary.front().vec.size();

  if (args.reconcile) {
    text_head::Reconciled r = text_head::reconcile_tags(input->vocabulary, args.threshold);
    report.mapping = std::move(r.mapping);
    report.vocabulary = std::move(r.vocabulary);
    return report;
  }
  // After this move only report.vocabulary may be read, which is why the lookups below use it and
  // not input.
  report.vocabulary = std::move(input->vocabulary);
  if (input->emitted.empty()) return report;

  // Repeats collapse into one map entry with a count, so a tag emitted several times is embedded
  // at most once.
  const std::map<std::string, uint32_t> batch = text_head::count_emitted(input->emitted);
  const std::vector<std::string> fresh = text_head::unknown_emitted_tags(batch, report.vocabulary);
  std::vector<text_head::Embedding> vectors;
  // When the vocabulary knows every emitted tag, no model is needed: model_version stays empty and
  // dim keeps the vocabulary's value.
  if (!fresh.empty()) {
    Result<text_head::TextEncoder> encoder = text_head::load_text_encoder(dir);
    if (!encoder) return Err(encoder.error());
    report.model_version = encoder->model_version;
    report.dim = encoder->dim;
    Result<std::vector<text_head::Embedding>> embedded = text_head::embed_documents(*encoder, fresh);
    if (!embedded) return Err(embedded.error());
    vectors = std::move(*embedded);
  }
  // fresh and vectors run in parallel, and both are empty when there was nothing to embed.
  std::vector<Rep> reps = text_head::collect_reps(batch, fresh, vectors);
  // The copy must come before the next line, which moves reps away; added thus holds the embedded
  // tags as they were before absorption.
  report.added = text_head::clone_embedded_reps(reps);
  report.mapping = text_head::absorb_tags(report.vocabulary, std::move(reps), args.threshold);
  return report;
}

Result<std::string> vector_table(const TagsVectors& args) {
  const std::filesystem::path dir = vesk::models::models_dir();
  const Taxonomy taxonomy = load_taxonomy(dir);
  Result<text_head::TextEncoder> encoder = text_head::load_text_encoder(dir);
  if (!encoder) return Err(encoder.error());
  const std::vector<std::string> tags = text_head::searchable_tags(taxonomy);
  // The glosses follow the order of tags, and that order must last through embedding, because
  // tag_vector_rows pairs tag and vector by index alone.
  const std::vector<std::string> texts = text_head::glosses_for_tags(tags);
  Result<std::vector<text_head::Embedding>> vectors = text_head::embed_documents(*encoder, texts);
  if (!vectors) return Err(vectors.error());
  json::Value doc = json::Object{};
  doc.set("dim", static_cast<uint64_t>(encoder->dim));
  doc.set("gloss_hash", text_head::compute_gloss_hash(taxonomy));
  doc.set("model_version", encoder->model_version);
  doc.set("tags", tag_vector_rows(tags, *vectors));
  return render(doc, args.compact);
}

}  // namespace

json::Value rep_to_json(const Rep& rep) {
  json::Value row = json::Object{};
  row.set("count", static_cast<uint64_t>(rep.count));
  row.set("tag", rep.tag);
  row.set("vec", f32_array(rep.vec));
  return row;
}

std::string render_bound_report(const BoundReport& report, bool compact) {
  json::Array added;
  for (const Rep& r : report.added) added.push_back(rep_to_json(r));
  json::Value counts = json::Object{};
  for (const Rep& r : report.vocabulary) counts.set(r.tag, static_cast<uint64_t>(r.count));
  json::Value mapping = json::Object{};
  for (const auto& [from, to] : report.mapping) mapping.set(from, to);
  json::Array promoted;
  // The strings are moved out, as the list is not read again after this loop.
  for (std::string& t : text_head::promoted_tags(report.vocabulary, report.min_count)) {
    promoted.emplace_back(std::move(t));
  }
  json::Value doc = json::Object{};
  doc.set("added", std::move(added));
  doc.set("counts", std::move(counts));
  doc.set("dim", report.dim);
  doc.set("mapping", std::move(mapping));
  doc.set("min_count", static_cast<uint64_t>(report.min_count));
  doc.set("model_version", report.model_version);
  doc.set("promoted", std::move(promoted));
  doc.set("threshold", report.threshold);
  doc.set("vocabulary_size", static_cast<uint64_t>(report.vocabulary.size()));
  return render(doc, compact);
}

json::Array tag_vector_rows(std::span<const std::string> tags,
                            std::span<const std::vector<float>> vectors) {
  json::Array rows;
  // Testing both sizes keeps the index in range: 3 tags and 2 vectors give 2 rows, and the third
  // tag is left out.
  for (size_t i = 0; i < tags.size() && i < vectors.size(); ++i) {
    json::Value row = json::Object{};
    row.set("tag", tags[i]);
    row.set("vec", f32_array(vectors[i]));
    rows.push_back(std::move(row));
  }
  return rows;
}

Status run_tags_bound(const TagsBound& args) {
  // A document too large for memory ends the run like any other failure, with nothing printed.
  Result<std::string> doc = [&]() -> Result<std::string> {
    // Rendering is inside the try as well, since the JSON tree and its text need memory on top of
    // the report.
    try {
      Result<BoundReport> report = bound(args);
      if (!report) return Err(report.error());
      return render_bound_report(*report, args.compact);
    } catch (const std::bad_alloc&) {
      return Err("out of memory");
    }
  }();
  if (!doc) return Err(doc.error());
  return print_document(*doc);
}

Status run_tags_vectors(const TagsVectors& args) {
  Result<std::string> doc = out_of_memory_as_error([&] { return vector_table(args); });
  if (!doc) return Err(doc.error());
  return print_document(*doc);
}

}  // namespace vesk::cli
