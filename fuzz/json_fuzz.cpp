// The JSON reader with each kind of document the program reads. The first byte picks the
// document, the rest is its text:
//   0 a resident request line      4 the text head's cache (written back and read again)
//   1 an evaluation manifest       5 the prompt cache (written back and read again)
// (A cache number past the 32-bit float range reads as an infinity, which is written as null:
// such a cache is read, not written back.)
//   2 a taxonomy                   6 the input of a tag bounding run
//   3 a user rule file (compiled    7 any value (written back in both layouts and read again)
//     and applied to a short text)
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "eval/manifest.h"
#include "models/cache_document.h"
#include "rules/user_rules.h"
#include "serve/request.h"
#include "taxonomy/taxonomy.h"
#include "text_head/tag_bound.h"

namespace {

// What a document read back after writing must equal.
template <class T, class Write, class Parse>
void round_trip(const T& value, Write write, Parse parse) {
  auto again = parse(write(value));
  if (!again || !(*again == value)) std::abort();
}

bool all_finite(const std::vector<float>& values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Answers and errors alike are dropped: the target looks for crashes, hangs and
  // sanitizer reports.
  switch (data[0] % 8) {
    case 0: (void)vesk::parse_serve_request(text); break;
    case 1: (void)vesk::eval::parse_manifest(text); break;
    case 2: (void)vesk::parse_taxonomy(text); break;
    case 3:
      if (auto file = vesk::parse_rule_file(text)) {
        vesk::UserRules rules = vesk::compile_user_rules(*file, vesk::builtin_taxonomy());
        (void)vesk::apply_user_rules(rules, "Call me at 555-0100, re: invoice #42 for ACME.");
      }
      break;
    case 4:
    case 5: {
      using vesk::models::CacheForm;
      const CacheForm form = data[0] % 8 == 4 ? CacheForm::NamedRows : CacheForm::FlatRows;
      auto parse = [form](std::string_view bytes) {
        return vesk::models::parse_cache_document(bytes, form);
      };
      auto write = [form](const vesk::models::CacheDocument& doc) {
        return vesk::models::write_cache_document(doc, form);
      };
      if (auto cache = parse(text);
          cache && std::all_of(cache->rows.begin(), cache->rows.end(), all_finite)) {
        round_trip(*cache, write, parse);
      }
      break;
    }
    case 6: (void)vesk::text_head::parse_bound_input(text); break;
    case 7:
      if (auto value = vesk::json::parse(text)) {
        round_trip(*value, vesk::json::to_json_compact, vesk::json::parse);
        round_trip(*value, vesk::json::to_json_pretty, vesk::json::parse);
      }
      break;
  }
  return 0;
}
