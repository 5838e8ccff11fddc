/*
 * Reads an evaluation manifest from JSON through nested record shapes: the document holds items,
 * and each item holds its gold record. The readers write straight into the caller's structs
 * through captured references. A failed status travels back up the same calls to parse_manifest,
 * which then returns the error text and drops the partly filled manifest.
 */
#include "eval/manifest.h"

#include "base/json.h"

namespace vesk::eval {
namespace {

using json::Reader;
using json::ReadStatus;

ReadStatus read_gold(Reader& reader, Gold& gold) {
  json::RecordShape shape{"struct Gold", "struct Gold with 4 elements", {
      {"primary", true, [&](Reader& r) { return r.read_string(gold.primary); }},
      {"any_of", false, [&](Reader& r) { return r.read_string_array(gold.any_of); }},
      {"labels", false, [&](Reader& r) { return r.read_string_array(gold.labels); }},
      {"kelvo_tags", false, [&](Reader& r) { return r.read_string_array(gold.kelvo_tags); }},
  }};
  return reader.read_record(shape);
}

ReadStatus read_item(Reader& reader, ManifestItem& item) {
  // The second text states the number of fields, so it must be changed together with the list.
  json::RecordShape shape{"struct ManifestItem", "struct ManifestItem with 4 elements", {
      {"path", true, [&](Reader& r) { return r.read_string(item.path); }},
      {"kind", true, [&](Reader& r) { return r.read_string(item.kind); }},
      {"gold", true, [&](Reader& r) { return read_gold(r, item.gold); }},
      {"note", false, [&](Reader& r) { return r.read_string(item.note); }},
  }};
  return reader.read_record(shape);
}

ReadStatus read_manifest(Reader& reader, Manifest& manifest) {
  json::RecordShape shape{"struct Manifest", "struct Manifest with 1 element", {
      {"items", true, [&](Reader& field) {
         return field.read_seq([&](Reader& r) {
           // The item is added empty and filled in place. The reference from back() is used only
           // until read_item returns, so later growth of the vector cannot leave it dangling.
           manifest.items.emplace_back();
           return read_item(r, manifest.items.back());
         });
       }},
  }};
  return reader.read_record(shape);
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  Manifest manifest;
  Status st = json::parse_document(text, [&](Reader& r) { return read_manifest(r, manifest); });
  if (!st) return Err(st.error());
  return manifest;
}

}  // namespace vesk::eval
