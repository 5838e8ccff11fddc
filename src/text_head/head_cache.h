// The text head's centroid cache, `text-head-cache.json` in the model cache directory.
//
// One compact JSON object, keys in this order, no white space and no final newline:
//
//   {"fingerprint":"<64 hex digits>","model":"bge-small-en-v1.5@int8",
//    "categories":["invoice",...],"centroids":[[0.12,-0.5,...],...]}
//
// Numbers are the shortest decimals that read back as the same 32-bit floats; a non-finite value
// is written as null (and such a file no longer reads). On reading, keys may come in any order,
// unknown keys are skipped, a repeated or missing key is an error, and only white space may
// follow the object; like every record the system reads, the cache may also be an array of the
// four values in key order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vesk::text_head {

inline constexpr std::string_view kHeadCacheFileName = "text-head-cache.json";

struct HeadCache {
  std::string fingerprint;
  std::string model;
  std::vector<std::string> categories;
  std::vector<std::vector<float>> centroids;

  bool operator==(const HeadCache&) const = default;
};

// Reads the object's fields into `out` (the reader stands before the object).
json::ReadStatus read_head_cache_fields(json::Reader& r, HeadCache& out);
// Parses a whole cache file; the error is the reader's positioned message.
Result<HeadCache> parse_head_cache(std::string_view bytes);
// The compact text of a cache file.
std::string write_head_cache(const HeadCache& cache);

}  // namespace vesk::text_head
