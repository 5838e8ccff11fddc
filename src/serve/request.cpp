/*
 * Parses one request line into a Req through a table of field readers, where null and a missing
 * field both leave an optional empty.
 */
#include "serve/request.h"

#include "base/json.h"

namespace vesk {
namespace {

// An optional field that also accepts null for "absent".
template <class T, class ReadFn>
json::ReadStatus read_nullable(json::Reader& r, std::optional<T>& out, ReadFn read) {
  // The null test must come first, since `read` expects a real value.
  auto null = r.take_null();
  if (!null) return tl::unexpected(null.error());
  if (*null) {
    out.reset();
    return {};
  }
  // Read into a local, so `out` changes only once the read has succeeded.
  T value{};
  if (auto st = read(r, value); !st) return st;
  out = std::move(value);
  return {};
}

}  // namespace

// The field readers refer to `req`, so it is declared before the shape and returned only if the
// whole line parsed.
Result<Req> parse_serve_request(std::string_view line) {
  Req req;
  json::RecordShape shape{"struct Req", "struct Req with 4 elements", {
      {"kind", false, [&](json::Reader& r) { return r.read_string(req.kind); }},
      {"text", false, [&](json::Reader& field) {
         return read_nullable(field, req.text, [](json::Reader& r, std::string& s) { return r.read_string(s); });
       }},
      {"path", false, [&](json::Reader& field) {
         return read_nullable(field, req.path, [](json::Reader& r, std::string& s) {
           return r.read_string(s, "path string");
         });
       }},
      {"label", false, [&](json::Reader& field) {
         return read_nullable(field, req.label, [](json::Reader& r, bool& b) { return r.read_bool(b); });
       }},
  }};
  Status st = json::parse_document(line, [&](json::Reader& r) { return r.read_record(shape); });
  if (!st) return Err(st.error());
  return req;
}

}  // namespace vesk
