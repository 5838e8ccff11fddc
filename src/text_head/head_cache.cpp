/*
 * Converts the centroid cache to compact JSON and back. Reading is driven by one record shape
 * whose four fields fill the struct in place, and writing emits the same keys in the same order,
 * which the array form of the record depends on. A failed parse returns its error and drops the
 * partly filled cache.
 */
#include "text_head/head_cache.h"

namespace vesk::text_head {

// Rows are appended to `out.centroids` without clearing it first, so `out` should arrive empty, as
// it does from parse_head_cache.
json::ReadStatus read_head_cache_fields(json::Reader& r, HeadCache& out) {
  auto read_centroids = [&out](json::Reader& rd) {
    return rd.read_seq([&out](json::Reader& row) {
      // The row is added before its numbers are read because the inner callback pushes into
      // `centroids.back()`.
      out.centroids.emplace_back();
      return row.read_seq([&out](json::Reader& num) {
        float f = 0.0f;
        if (auto st = num.read_f32(f); !st) return st;
        out.centroids.back().push_back(f);
        return json::ReadStatus{};
      });
    });
  };
  const json::RecordShape shape{
      "struct HeadCache",
      "struct HeadCache with 4 elements",
      {
          {"fingerprint", true, [&out](json::Reader& rd) { return rd.read_string(out.fingerprint); }},
          {"model", true, [&out](json::Reader& rd) { return rd.read_string(out.model); }},
          {"categories", true,
           [&out](json::Reader& rd) { return rd.read_string_array(out.categories); }},
          {"centroids", true, read_centroids},
      }};
  return r.read_record(shape);
}

Result<HeadCache> parse_head_cache(std::string_view bytes) {
  HeadCache cache;
  Status st = json::parse_document(bytes, [&](json::Reader& r) { return read_head_cache_fields(r, cache); });
  if (!st) return Err(st.error());
  return cache;
}

std::string write_head_cache(const HeadCache& cache) {
  json::Writer w(/*pretty=*/false);
  w.begin_object();
  w.key("fingerprint");
  w.string(cache.fingerprint);
  w.key("model");
  w.string(cache.model);
  w.key("categories");
  w.begin_array();
  for (const std::string& c : cache.categories) w.string(c);
  w.end_array();
  w.key("centroids");
  w.begin_array();
  for (const auto& c : cache.centroids) {
    w.begin_array();
    for (float f : c) w.f32(f);
    w.end_array();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace vesk::text_head
