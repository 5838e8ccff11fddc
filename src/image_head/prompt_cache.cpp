/*
 * Finds stored prompt embeddings or makes new ones with the text tower. Lookup tries the cache
 * file and then the asset, putting both through the same checks. Baking builds the prompt bank,
 * fingerprints it, embeds its prompts in row order and serialises the result under that
 * fingerprint, which is the key a later lookup must present.
 */
#include "image_head/prompt_cache.h"

#include <algorithm>
#include <cmath>

#include "base/assets.h"
#include "base/fs.h"
#include "base/standard_error.h"
#include "image_head/prompt_bank.h"
#include "onnx/session.h"
#include "tokenizer/background_load.h"
#include "tokenizer/tokenizer.h"

namespace vesk {

std::string_view compiled_prompt_asset() { return assets::kMobileclip2PromptsJson; }

std::optional<models::CacheDocument> stored_prompt_embeds(const std::filesystem::path& dir,
                                                          std::string_view fingerprint,
                                                          std::string_view model,
                                                          size_t prompt_rows,
                                                          std::optional<size_t> width,
                                                          std::string_view asset) {
  // Parses one candidate and tests it against the requested fingerprint, model, row count and
  // width. Either failure gives nullopt, so a stale or damaged document costs only a fall through
  // to the next source.
  auto serving = [&](std::string_view bytes) -> std::optional<models::CacheDocument> {
    Result<models::CacheDocument> cache = models::parse_cache_document(bytes, kPromptCacheForm);
    if (!cache ||
        !models::cache_document_serves(*cache, fingerprint, model, prompt_rows, width)) {
      return std::nullopt;
    }
    return std::move(*cache);
  };
  // The file goes first, so when both sources serve, the file's embeddings win over the asset's.
  if (Result<std::string> file =
          read_regular_file(dir / kPromptCacheFileName, kMaxCacheDocumentBytes)) {
    if (std::optional<models::CacheDocument> c = serving(*file)) return c;
  }
  return serving(asset);
}

Result<PromptEmbeddings> embed_prompts_with_text_tower(const std::filesystem::path& dir,
                                                       std::span<const std::string> prompts) {
  const std::filesystem::path tower = dir / kTextTowerFileName;
  // Checked before any loading starts, so an absent tower gives this advice instead of a session
  // error.
  if (!file_size_of(tower)) {
    return Err(std::string(kTextTowerFileName) +
               " is absent. It ships only for custom taxonomies; run `vesk models download` "
               "after overriding taxonomy.json");
  }
  // The tokenizer is read on a second thread while the session is made.
  const std::filesystem::path tok_path = dir / kTextTowerTokenizerFileName;
  tokenizer::TokenizerLoad tokenizer_load =
      tokenizer::start_tokenizer_load(tok_path.string());
  // The session's result is checked before the tokenizer's, so when both loads fail the caller
  // sees the session error.
  Result<onnx::Session> session = onnx::create_session(tower, 2);
  if (!session) return Err(session.error());

  Result<tokenizer::Tokenizer> tok = tokenizer_load.get();
  if (!tok) return Err("load " + display_path(tok_path) + ": " + tok.error());
  // Truncation cuts long prompts and the fixed padding below fills short ones, both to
  // kTextTowerTokens, so the batch can go in as one rectangular tensor. Both must be set before
  // encode_batch.
  if (Status st = tok->set_truncation(tokenizer::Truncation{kTextTowerTokens, tokenizer::Side::Right});
      !st) {
    return Err("load " + display_path(tok_path) + ": " + st.error());
  }
  tokenizer::Padding pad;
  pad.fixed_length = kTextTowerTokens;
  pad.pad_id = 0;
  pad.pad_token = "!";
  tok->set_padding(pad);
  auto encodings = tok->encode_batch(prompts, /*add_special_tokens=*/true);
  if (!encodings) return Err("tokenize: " + encodings.error());

  const size_t n = prompts.size();
  // Zero is also the pad id, so a position the copy below does not reach still reads as padding.
  // Token j of prompt i lands at i × 77 + j: token 5 of prompt 2 is at 159.
  std::vector<int64_t> ids(n * kTextTowerTokens, 0);
  for (size_t i = 0; i < n; ++i) {
    const std::vector<uint32_t>& row = (*encodings)[i].ids;
    for (size_t j = 0; j < row.size() && j < kTextTowerTokens; ++j) {
      ids[i * kTextTowerTokens + j] = row[j];
    }
  }
  const int64_t shape[] = {int64_t(n), int64_t(kTextTowerTokens)};
  Result<onnx::Value> input = onnx::tensor_i64(ids, shape);
  if (!input) return Err(input.error());
  const onnx::NamedInput inputs[] = {{"input_ids", &*input}};
  Result<onnx::Outputs> outputs = session->run(inputs);
  if (!outputs) return Err(outputs.error());
  Result<const onnx::Value*> first = outputs->at(0);
  if (!first) return Err(first.error());
  Result<onnx::TensorF32> out = onnx::output_to_f32(**first);
  if (!out) return Err(out.error());
  if (out->shape.size() < 2) return Err("unexpected text embed shape");
  const size_t dim = size_t(out->shape[1]);
  // Dividing avoids overflow in n × dim, and the dim test avoids dividing by zero. With dim 512
  // and 10 prompts, 5000 values hold 9 whole rows and are refused. A dim of 0 passes and yields an
  // empty result with dim 0.
  if (dim != 0 && out->data.size() / dim < n) {
    return Err("text embed output of shape " + onnx::shape_text(out->shape) + " holds fewer than " +
               std::to_string(n) + " rows");
  }
  PromptEmbeddings result;
  result.dim = dim;
  result.values.reserve(n * dim);
  for (size_t i = 0; i < n; ++i) {
    const float* row = out->data.data() + i * dim;
    float sum = 0.0f;
    for (size_t j = 0; j < dim; ++j) sum += row[j] * row[j];
    // The lower bound keeps an all-zero row at zeros instead of turning it into NaN by 0 / 0. An
    // ordinary row such as (3, 4) has norm 5 and becomes (0.6, 0.8).
    const float norm = std::max(std::sqrt(sum), 1e-12f);
    for (size_t j = 0; j < dim; ++j) result.values.push_back(row[j] / norm);
  }
  return result;
}

Result<std::string> bake_prompt_cache(const std::filesystem::path& dir, const Taxonomy& taxonomy) {
  Result<PromptBank> bank = build_prompt_bank(taxonomy);
  if (!bank) return Err(bank.error());
  write_stderr("prompt bank: " + std::to_string(bank->prompts.size()) + " rows\n");
  const std::string fingerprint = prompt_fingerprint(bank->prompts);
  write_stderr("fingerprint: " + fingerprint + "\n");
  write_stderr("embedding with the text tower (this loads 254 MB)...\n");
  Result<PromptEmbeddings> embedded = embed_prompts_with_text_tower(dir, bank->prompts);
  if (!embedded) return Err(embedded.error());
  // The divisor is at least 1, so an empty embedding with dim 0 is reported as 0 rows.
  const size_t rows = embedded->values.size() / std::max<size_t>(embedded->dim, 1);
  write_stderr("embedded: " + std::to_string(rows) + " rows x " + std::to_string(embedded->dim) +
               "\n");
  // The fingerprint and the embeddings both come from bank->prompts, in the same order. Changing
  // that list between the two steps would store rows under a key for different texts.
  const models::CacheDocument cache{fingerprint, std::string(kPromptCacheModel), {},
                                    models::split_rows(embedded->values, embedded->dim)};
  return models::write_cache_document(cache, kPromptCacheForm);
}

}  // namespace vesk
