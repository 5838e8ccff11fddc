// Fixtures for the text-head tests: the echo encoders of tools/make_encoder_models.py laid into
// a model cache directory, a small WordPiece tokenizer, and the real Gemma 3 tokenizer when the
// setup fetched it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "models/model_test_support.h"
#include "onnx/onnx_test_support.h"
#include "support/text_model_cache.h"

namespace vesk::test_support {

namespace fs = std::filesystem;

// A WordPiece tokenizer that adds [CLS] (2) and [SEP] (3) around each text:
// hello 4, world 5, represent 6, this 7, sentence 8, for 9, searching 10, relevant 11,
// passages 12, ":" 13.
inline std::string small_wordpiece_json() {
  std::string added;
  const char* specials[] = {"[PAD]", "[UNK]", "[CLS]", "[SEP]"};
  for (int i = 0; i < 4; ++i) {
    if (i) added += ",";
    added += std::string("{\"id\":") + std::to_string(i) + ",\"content\":\"" + specials[i] +
             "\",\"single_word\":false,\"lstrip\":false,\"rstrip\":false,\"normalized\":false,"
             "\"special\":true}";
  }
  return R"({"version":"1.0","truncation":null,"padding":null,"added_tokens":[)" + added +
         R"(],"normalizer":{"type":"BertNormalizer","clean_text":true,"handle_chinese_chars":true,)"
         R"("strip_accents":null,"lowercase":true},"pre_tokenizer":{"type":"BertPreTokenizer"},)"
         R"("post_processor":{"type":"BertProcessing","sep":["[SEP]",3],"cls":["[CLS]",2]},)"
         R"("decoder":{"type":"WordPiece","prefix":"##","cleanup":true},)"
         R"("model":{"type":"WordPiece","unk_token":"[UNK]","continuing_subword_prefix":"##",)"
         R"("max_input_chars_per_word":100,"vocab":{"[PAD]":0,"[UNK]":1,"[CLS]":2,"[SEP]":3,)"
         R"("hello":4,"world":5,"represent":6,"this":7,"sentence":8,"for":9,"searching":10,)"
         R"("relevant":11,"passages":12,":":13}}})";
}

// What an echo model saw for one text, read back from its normalised row.
struct Echoed {
  int64_t tokens = 0;    // the padded batch length
  int64_t mask_sum = 0;  // the number of real tokens of this row
  std::vector<int64_t> ids;
  std::vector<int64_t> mask;
  std::vector<int64_t> extra;  // the token types (or the filler) after the masks
};

// Reads an echo row laid out as [1, tokens, mask sum, ids (n_ids), mask (n_mask), rest...]. Ids
// and masks are cut to the batch length.
inline Echoed read_echo(const std::vector<float>& row, size_t n_ids, size_t n_mask) {
  Echoed e;
  if (row.size() < 3 + n_ids + n_mask || row[0] == 0.0f) {
    ADD_FAILURE() << "not an echo row of " << row.size() << " values";
    return e;
  }
  auto at = [&](size_t j) { return static_cast<int64_t>(std::llround(row[j] / row[0])); };
  e.tokens = at(1);
  e.mask_sum = at(2);
  const size_t len = static_cast<size_t>(std::max<int64_t>(e.tokens, 0));
  for (size_t j = 0; j < n_ids && j < len; ++j) e.ids.push_back(at(3 + j));
  for (size_t j = 0; j < n_mask && j < len; ++j) e.mask.push_back(at(3 + n_ids + j));
  for (size_t j = 3 + n_ids + n_mask; j < row.size(); ++j) e.extra.push_back(at(j));
  return e;
}

inline float l2_norm(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += static_cast<double>(x) * x;
  return static_cast<float>(std::sqrt(s));
}

}  // namespace vesk::test_support
