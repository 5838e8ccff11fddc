/*
 * Turns rows of floats with their provenance into compact JSON and back, and decides whether a
 * stored document still fits a request. Writing walks the document in a fixed key order. Reading
 * hands a record description to the JSON reader, whose per-field callbacks fill the caller's
 * variables through captured references. Named rows land in the document directly, while flat
 * values are gathered first and cut by split_rows once the whole record has been read.
 */
#include "models/cache_document.h"

#include <cstdint>

#include "base/json.h"

namespace vesk::models {
namespace {

// Appends to `out` without clearing it, so the caller supplies an empty vector. The first number
// that fails to read ends the sequence with its error.
json::ReadStatus read_number_row(json::Reader& rd, std::vector<float>& out) {
  return rd.read_seq([&out](json::Reader& num) {
    float f = 0.0f;
    if (auto st = num.read_f32(f); !st) return st;
    out.push_back(f);
    return json::ReadStatus{};
  });
}

// Each inner array first adds an empty row, then fills it in place through `rows.back()`. The
// number of names is not compared with the number of rows here.
json::ReadStatus read_named_rows(json::Reader& r, CacheDocument& out) {
  auto read_rows = [&out](json::Reader& rd) {
    return rd.read_seq([&out](json::Reader& row) {
      out.rows.emplace_back();
      return read_number_row(row, out.rows.back());
    });
  };
  // The fields stand in the order write_cache_document emits them, which is also the order of the
  // values in the array form, so both places must change together.
  const json::RecordShape shape{
      "struct HeadCache",
      "struct HeadCache with 4 elements",
      {
          {"fingerprint", true, [&out](json::Reader& rd) { return rd.read_string(out.fingerprint); }},
          {"model", true, [&out](json::Reader& rd) { return rd.read_string(out.model); }},
          {"categories", true, [&out](json::Reader& rd) { return rd.read_string_array(out.names); }},
          {"centroids", true, read_rows},
      }};
  return r.read_record(shape);
}

json::ReadStatus read_flat_rows(json::Reader& r, CacheDocument& out, uint64_t& dim,
                                std::vector<float>& values) {
  // Reads a general JSON value first, so that the kind can be checked before conversion: 512
  // passes, while -1 or 1.5 gets the type error.
  auto read_dim = [&dim](json::Reader& rd) -> json::ReadStatus {
    json::Value v;
    if (auto st = rd.read_value(v); !st) return st;
    if (v.kind() != json::Value::Kind::U64) {
      return tl::unexpected(rd.fix_position(
          json::ReadError{"invalid type: " + json::describe_unexpected(v) + ", expected u64", 0, 0}));
    }
    dim = v.as_u64();
    return {};
  };
  const json::RecordShape shape{
      "struct PromptCache",
      "struct PromptCache with 4 elements",
      {
          {"fingerprint", true, [&out](json::Reader& rd) { return rd.read_string(out.fingerprint); }},
          {"model", true, [&out](json::Reader& rd) { return rd.read_string(out.model); }},
          {"dim", true, read_dim},
          {"embeds", true, [&values](json::Reader& rd) { return read_number_row(rd, values); }},
      }};
  return r.read_record(shape);
}

void write_numbers(json::Writer& w, std::span<const float> values) {
  w.begin_array();
  for (float f : values) w.f32(f);
  w.end_array();
}

}  // namespace

std::string write_cache_document(const CacheDocument& doc, CacheForm form) {
  json::Writer w(/*pretty=*/false);
  w.begin_object();
  w.key("fingerprint");
  w.string(doc.fingerprint);
  w.key("model");
  w.string(doc.model);
  if (form == CacheForm::NamedRows) {
    w.key("categories");
    w.begin_array();
    for (const std::string& name : doc.names) w.string(name);
    w.end_array();
    w.key("centroids");
    w.begin_array();
    for (const std::vector<float>& row : doc.rows) write_numbers(w, row);
    w.end_array();
  } else {
    w.key("dim");
    // The width comes from the first row alone: two rows of 3 give a dim of 3 followed by 6
    // values.
    w.u64(doc.rows.empty() ? 0 : doc.rows.front().size());
    w.key("embeds");
    w.begin_array();
    for (const std::vector<float>& row : doc.rows) {
      for (float f : row) w.f32(f);
    }
    w.end_array();
  }
  w.end_object();
  return w.take();
}

Result<CacheDocument> parse_cache_document(std::string_view bytes, CacheForm form) {
  CacheDocument doc;
  if (form == CacheForm::NamedRows) {
    Status st = json::parse_document(bytes, [&](json::Reader& r) { return read_named_rows(r, doc); });
    if (!st) return Err(st.error());
    return doc;
  }
  // Kept outside the document because `embeds` may precede `dim`, so rows can't be cut during the
  // read.
  uint64_t dim = 0;
  std::vector<float> values;
  Status st = json::parse_document(
      bytes, [&](json::Reader& r) { return read_flat_rows(r, doc, dim, values); });
  if (!st) return Err(st.error());
  // The zero case is tested apart because a remainder by 0 is undefined. With a dim of 3, 6 values
  // pass and 7 fail; no values pass with any dim.
  if (dim == 0 ? !values.empty() : values.size() % dim != 0) {
    return Err(std::to_string(values.size()) + " values are not whole rows of " +
               std::to_string(dim));
  }
  doc.rows = split_rows(values, dim);
  return doc;
}

bool cache_document_serves(const CacheDocument& doc, std::string_view fingerprint,
                           std::string_view model, size_t rows, std::optional<size_t> width) {
  if (doc.fingerprint != fingerprint || doc.model != model || doc.rows.size() != rows) return false;
  for (const std::vector<float>& row : doc.rows) {
    // `front()` is valid here because the loop body runs only when a row exists. With zero rows
    // requested and stored, `width` is never consulted.
    if (row.size() != doc.rows.front().size()) return false;
    if (width && row.size() != *width) return false;
  }
  return true;
}

std::vector<std::vector<float>> split_rows(std::span<const float> values, size_t width) {
  std::vector<std::vector<float>> rows;
  if (width == 0) return rows;
  rows.reserve(values.size() / width);
  // With 7 values and a width of 3, rows start at 0 and 3; at 6 the end would be 9, so the loop
  // stops.
  for (size_t at = 0; at + width <= values.size(); at += width) {
    rows.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(at),
                      values.begin() + static_cast<std::ptrdiff_t>(at + width));
  }
  return rows;
}

// Sums the lengths first so the result is allocated once. Row boundaries are lost, so split_rows
// can restore the rows only if they share one nonzero width.
std::vector<float> join_rows(std::span<const std::vector<float>> rows) {
  std::vector<float> values;
  size_t n = 0;
  for (const std::vector<float>& row : rows) n += row.size();
  values.reserve(n);
  for (const std::vector<float>& row : rows) values.insert(values.end(), row.begin(), row.end());
  return values;
}

}  // namespace vesk::models
