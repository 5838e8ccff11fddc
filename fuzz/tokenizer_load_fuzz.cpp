// Loading `tokenizer.json` documents from outside, then encoding and decoding with whatever
// loads. The input is the document, optionally followed by a zero byte and the text to encode
// (a fixed mixed text otherwise; a longer text is cut to kMaxText bytes, as long texts are the
// business of tokenizer_text_fuzz and the sanitizers make Oniguruma's allocations on each of
// its searches slow). The seeds are small files of each component kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/tokenizer.h"

namespace {

constexpr size_t kMaxText = 1024;
constexpr std::string_view kDefaultText =
    "Hello, World! Don't  stop\tnow: 12345 caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC [CLS] <s>\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t cut = in.find('\0');
  std::string_view doc = in.substr(0, cut);
  std::string_view text =
      cut == std::string_view::npos ? kDefaultText : in.substr(cut + 1).substr(0, kMaxText);

  auto tok = vesk::tokenizer::Tokenizer::from_json(doc);
  if (!tok) return 0;
  for (bool special : {false, true}) {
    auto enc = tok->encode(text, special);
    if (!enc) continue;
    if (enc->tokens.size() != enc->ids.size() || enc->attention_mask.size() != enc->ids.size() ||
        enc->special_tokens_mask.size() != enc->ids.size()) {
      std::abort();
    }
    // The model's ids lie in its vocabulary. Tokens a post-processor inserts and padding carry
    // the ids the file gives them, which the file need not keep within it.
    for (size_t i = 0; i < enc->ids.size(); ++i) {
      if (enc->ids[i] >= tok->vocab_size() && enc->special_tokens_mask[i] == 0 &&
          tok->padding() == std::nullopt) {
        std::abort();
      }
    }
    // Answers and errors alike are dropped: the target looks for crashes, hangs and
    // sanitizer reports.
    (void)tok->decode(enc->ids, /*skip_special_tokens=*/special);
  }
  // Ids from the input itself, known or not.
  std::vector<uint32_t> ids;
  for (size_t i = 0; i + 1 < in.size() && ids.size() < 64; i += 2) {
    ids.push_back(uint32_t(uint8_t(in[i])) | uint32_t(uint8_t(in[i + 1])) << 8);
  }
  (void)tok->decode(ids, false);
  if (tok->vocab_size() > 0) {
    for (uint32_t& id : ids) id %= uint32_t(tok->vocab_size());
    (void)tok->decode(ids, true);
  }
  return 0;
}
