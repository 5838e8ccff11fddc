// The labeler's reply parsing and tag clean-up on any model output: the first JSON object of the
// reply, the title and tags taken from it, and the tags turned into search tokens as records carry
// them. What comes out keeps the promised shape whatever the reply holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "labeler/labeler.h"
#include "taxonomy/tag.h"

namespace {

void check_token(std::string_view tag) {
  const std::string token = vesk::normalize_tag(tag);
  if (vesk::normalize_tag(token) != token) std::abort();
  if (!token.empty() && (token.front() == '-' || token.back() == '-' || token.back() == '.')) {
    std::abort();
  }
  if (token.find("--") != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  const std::string head = vesk::labeler::first_2000_chars(reply);
  if (!reply.starts_with(head)) std::abort();
  check_token(reply);
  auto label = vesk::labeler::parse_open_label(reply);
  if (!label) return 0;
  if (label->tags.size() > vesk::labeler::kMaxTags) std::abort();
  for (size_t i = 0; i < label->tags.size(); ++i) {
    const std::string& tag = label->tags[i];
    if (tag.empty() || tag.find(' ') != std::string::npos) std::abort();
    for (size_t j = 0; j < i; ++j) {
      if (label->tags[j] == tag) std::abort();
    }
    check_token(tag);
  }
  return 0;
}
