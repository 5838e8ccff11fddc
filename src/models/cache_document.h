// Rows that a model made once and the program keeps, keyed by what they were made from: the text
// head's centroids (`text-head-cache.json`) and the image head's prompt embeddings
// (`image-prompt-cache.json` and the compiled-in prompt asset). A document names the fingerprint
// of the inputs the rows were made from and the version of the model that made them; a loader
// uses it only when it serves what the loader needs (cache_document_serves), else it makes the
// rows again and writes the document back.
//
// A document is written in one of two forms, both compact: keys in this order, no white space
// and no final newline.
//   CacheForm::NamedRows (the text head), one name per row:
//     {"fingerprint":"<64 hex digits>","model":"bge-small-en-v1.5@int8",
//      "categories":["invoice",...],"centroids":[[0.12,-0.5,...],...]}
//   CacheForm::FlatRows (the image head), the rows one after another, `dim` values each:
//     {"fingerprint":"<64 hex digits>","model":"mobileclip2-s2@fp16-vision","dim":512,
//      "embeds":[0.0123,-0.045,...]}
// Numbers are the shortest decimals that read back as the same 32-bit floats; a non-finite value
// is written as null (and such a document no longer reads). On reading, keys may come in any
// order and unknown keys are skipped, or the document may be an array of the four values in key
// order; a repeated or missing key, a wrong type (a null among the numbers; a negative or
// fractional dim) or anything but white space after it fails, and so do flat values that are not
// whole rows of `dim` (a dim of 0 holds no values).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk::models {

struct CacheDocument {
  std::string fingerprint;
  std::string model;
  std::vector<std::string> names;         // the rows' names (NamedRows only; FlatRows has none)
  std::vector<std::vector<float>> rows;

  bool operator==(const CacheDocument&) const = default;
};

enum class CacheForm { NamedRows, FlatRows };

// The compact document. FlatRows writes the first row's length as `dim` (0 without rows): its
// rows must be of one length to read back.
std::string write_cache_document(const CacheDocument& doc, CacheForm form);
// A whole document; the error is the reader's positioned message, or "{n} values are not whole
// rows of {dim}" for flat values.
Result<CacheDocument> parse_cache_document(std::string_view bytes, CacheForm form);

// Whether a document serves `rows` rows made from `fingerprint` by `model`: both equal byte for
// byte, exactly that many rows, all of one length, and that length `width` when it is known
// (rows of another length are stale, whatever the document says).
bool cache_document_serves(const CacheDocument& doc, std::string_view fingerprint,
                           std::string_view model, size_t rows, std::optional<size_t> width);

// Row-major values cut into rows of `width` (a trailing part shorter than `width` is dropped;
// none for a width of 0), and rows joined back into one row-major run.
std::vector<std::vector<float>> split_rows(std::span<const float> values, size_t width);
std::vector<float> join_rows(std::span<const std::vector<float>> rows);

}  // namespace vesk::models
