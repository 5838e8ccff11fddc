/*
 * Builds a Taxonomy from JSON and chooses between the custom file and the embedded text. Each
 * record type has a reader that describes its fields as a shape whose callbacks fill the caller's
 * object, and read_taxonomy nests these readers down to single strings and numbers. Errors travel
 * back up as read statuses until parse_taxonomy turns them into a Result. load_taxonomy falls back
 * to builtin_taxonomy, which has no fallback of its own and ends the process on a parse failure.
 */
#include "taxonomy/taxonomy.h"

#include "base/fs.h"
#include "base/standard_error.h"
#include "base/utf8.h"


#include <array>
#include <cstdlib>
#include <optional>

#include "base/assets.h"

namespace vesk {

std::string_view modality_name(Modality m) {
  switch (m) {
    case Modality::Text: return "text";
    case Modality::Image: return "image";
    case Modality::File: return "file";
    case Modality::Any: return "any";
  }
  // Reached only by a value outside the enumeration. A new modality needs a case above and an
  // entry at the same position in kModalityNames.
  return "any";
}

// A linear search in file order. The pointer leads into `categories`, so it holds only while that
// vector is neither changed nor destroyed.
const Category* Taxonomy::find_category(std::string_view id) const {
  for (const Category& c : categories) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// JSON names of the modalities, in enumeration order.
constexpr std::array<std::string_view, 4> kModalityNames = {"text", "image", "file", "any"};

// The callbacks capture `out` by reference and the shape lives only for this call. The flag after
// each name says whether the field is required; an absent optional field leaves the member as it
// was.
json::ReadStatus read_label(json::Reader& r, Label& out) {
  const json::RecordShape shape{
      "struct Label",
      "struct Label with 2 elements",
      {
          {"id", true, [&](json::Reader& in) { return in.read_string(out.id); }},
          {"kelvo_tags", false,
           [&](json::Reader& in) { return read_string_array(in, out.kelvo_tags); }},
      }};
  return r.read_record(shape);
}

// The entries must stay in the declaration order of Category, because the array form is matched to
// fields by position. A new field also changes the element count in the message above the list.
json::ReadStatus read_category(json::Reader& r, Category& out) {
  const json::RecordShape shape{
      "struct Category",
      "struct Category with 6 elements",
      {
          {"id", true, [&](json::Reader& in) { return in.read_string(out.id); }},
          {"modality", true, [&](json::Reader& in) { return read_modality(in, out.modality); }},
          {"threshold", true, [&](json::Reader& in) { return in.read_f32(out.threshold); }},
          {"kelvo_tags", false,
           [&](json::Reader& in) { return read_string_array(in, out.kelvo_tags); }},
          {"clip_prompts", false,
           [&](json::Reader& in) { return read_string_array(in, out.clip_prompts); }},
          {"prototypes", false,
           [&](json::Reader& in) { return read_string_array(in, out.prototypes); }},
      }};
  return r.read_record(shape);
}

json::ReadStatus read_image_tag(json::Reader& r, ImageTag& out) {
  const json::RecordShape shape{
      "struct ImageTag",
      "struct ImageTag with 2 elements",
      {
          {"id", true, [&](json::Reader& in) { return in.read_string(out.id); }},
          {"prompts", true, [&](json::Reader& in) { return read_string_array(in, out.prompts); }},
      }};
  return r.read_record(shape);
}

// A bank without `temperature` keeps the 10.0 set by ImageTagBank, while a missing `threshold` is
// an error.
json::ReadStatus read_image_tag_bank(json::Reader& r, ImageTagBank& out) {
  const json::RecordShape shape{
      "struct ImageTagBank",
      "struct ImageTagBank with 4 elements",
      {
          {"threshold", true, [&](json::Reader& in) { return in.read_f32(out.threshold); }},
          {"temperature", false, [&](json::Reader& in) { return in.read_f32(out.temperature); }},
          {"background_prompts", true,
           [&](json::Reader& in) { return read_string_array(in, out.background_prompts); }},
          {"tags", true,
           [&](json::Reader& in) {
             // Each element is read into a fresh local and moved into the list only on success, so
             // nothing carries over from one tag to the next and no half-read tag is stored.
             return in.read_seq([&](json::Reader& el) {
               ImageTag tag;
               json::ReadStatus st = read_image_tag(el, tag);
               if (st) out.tags.push_back(std::move(tag));
               return st;
             });
           }},
      }};
  return r.read_record(shape);
}

json::ReadStatus read_taxonomy(json::Reader& r, Taxonomy& out) {
  const json::RecordShape shape{
      "struct Taxonomy",
      "struct Taxonomy with 5 elements",
      {
          {"version", true, [&](json::Reader& in) { return in.read_string(out.version); }},
          {"notes", false, [&](json::Reader& in) { return in.read_string(out.notes); }},
          {"categories", true,
           [&](json::Reader& in) {
             // Appending keeps file order. Two categories with the same id are both kept, and
             // find_category then returns the first.
             return in.read_seq([&](json::Reader& el) {
               Category c;
               json::ReadStatus st = read_category(el, c);
               if (st) out.categories.push_back(std::move(c));
               return st;
             });
           }},
          {"labels", false,
           [&](json::Reader& in) {
             return in.read_seq([&](json::Reader& el) {
               Label l;
               json::ReadStatus st = read_label(el, l);
               if (st) out.labels.push_back(std::move(l));
               return st;
             });
           }},
          {"image_tags", false,
           [&](json::Reader& in) -> json::ReadStatus {
             // `null` means "no tag bank", like an absent key.
             auto is_null = in.take_null();
             // Two questions in turn: whether the reader failed while looking for `null`, then,
             // through *is_null, whether it found one. Testing only the first would treat a
             // successful "not null" as an absent bank.
             if (!is_null) return tl::unexpected(is_null.error());
             if (*is_null) {
               out.image_tags.reset();
               return {};
             }
             ImageTagBank bank;
             json::ReadStatus st = read_image_tag_bank(in, bank);
             // The optional is set only after the whole bank has been read, so a present
             // `image_tags` is a complete one.
             if (st) out.image_tags = std::move(bank);
             return st;
           }},
      }};
  return r.read_record(shape);
}

// ---------------------------------------------------------------------------------------------
// Files

}  // namespace

// The position of the matched name is cast straight to the enumeration: "image" is at index 1,
// which is Modality::Image. Reordering either list alone would silently swap modalities. On
// failure `out` is left untouched.
json::ReadStatus read_modality(json::Reader& r, Modality& out) {
  size_t index = 0;
  json::ReadStatus st = r.read_enum(kModalityNames, index);
  if (st) out = static_cast<Modality>(index);
  return st;
}

json::ReadStatus read_string_array(json::Reader& r, std::vector<std::string>& out) {
  return r.read_string_array(out);
}

// On an error the partly filled `t` is dropped, so callers get either a whole taxonomy or a
// message.
Result<Taxonomy> parse_taxonomy(std::string_view text) {
  Taxonomy t;
  Status st = json::parse_document(text, [&](json::Reader& r) { return read_taxonomy(r, t); });
  if (!st) return Err(std::move(st.error()));
  return t;
}

const Taxonomy& builtin_taxonomy() {
  // The static's initializer does the parsing, so concurrent first callers wait for one parse and
  // then share the object.
  static const Taxonomy builtin = [] {
    Result<Taxonomy> parsed = parse_taxonomy(assets::kTaxonomyJson);
    if (!parsed) {
      write_stderr("embedded taxonomy.json is invalid: " + parsed.error() + "\n");
      std::abort();
    }
    // *parsed is part of a local Result, not a local Taxonomy, so without the move the whole
    // structure would be copied.
    return std::move(*parsed);
  }();
  return builtin;
}

// Returns by value: a fallback is a copy of the built-in taxonomy that the caller may change
// without touching the shared one.
Taxonomy load_taxonomy(const std::filesystem::path& cache_dir) {
  const std::filesystem::path path = cache_dir / kTaxonomyFileName;
  Result<std::string> text = read_regular_file(path, kMaxCacheDocumentBytes);
  // UTF-8 is checked before parsing, so a badly encoded file takes the silent path and not the one
  // that prints a warning.
  if (!text || !utf8::is_valid(*text)) return builtin_taxonomy();
  Result<Taxonomy> parsed = parse_taxonomy(*text);
  if (parsed) return std::move(*parsed);
  const std::string line =
      "warning: ignoring invalid " + display_path(path) + ": " + parsed.error() + "\n";
  write_stderr(line);
  return builtin_taxonomy();
}

}  // namespace vesk
