// Encoding and decoding hostile text with the real Gemma 3 and Qwen 3 tokenizers, loaded once.
// The first byte picks the tokenizer and whether special tokens are added; the rest is the text.
// Every text encodes (the real split patterns stay far within the search budget), its ids name
// tokens and decode, and the input's bytes read as ids (known or not) decode too: ids past the
// vocabulary are left out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/tokenizer.h"

namespace {

const vesk::tokenizer::Tokenizer& load(const char* name) {
  auto tok = vesk::tokenizer::Tokenizer::from_file(std::string(VESK_FUZZ_DEPS) + "/tokenizers/" +
                                                   name + "/tokenizer.json");
  if (!tok) {
    std::fprintf(stderr, "%s\n", tok.error().c_str());  // the set-up's file is missing or broken
    std::abort();
  }
  return *new vesk::tokenizer::Tokenizer(std::move(*tok));  // kept for the whole run
}

const vesk::tokenizer::Tokenizer* gemma = nullptr;
const vesk::tokenizer::Tokenizer* qwen = nullptr;

}  // namespace

// Loading the two files takes seconds: done before the first input, so that it is not counted
// against the first input's time limit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gemma = &load("gemma3");
  qwen = &load("qwen3");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool use_qwen = data[0] & 1;
  const bool special = data[0] & 2;
  const vesk::tokenizer::Tokenizer& tok = use_qwen ? *qwen : *gemma;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto enc = tok.encode(text, special);
  if (!enc) std::abort();
  for (uint32_t id : enc->ids) {
    if (id >= tok.vocab_size()) std::abort();
  }
  auto back = tok.decode(enc->ids, /*skip_special_tokens=*/false);
  if (!back) std::abort();
  std::vector<uint32_t> ids;
  for (size_t i = 1; i + 3 < size && ids.size() < 64; i += 3) {
    ids.push_back((uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16) %
                  uint32_t(tok.vocab_size() + 16));
  }
  if (!tok.decode(ids, data[0] & 4)) std::abort();
  return 0;
}
