#include "image_head/prompt_cache.h"

#include <algorithm>
#include <cmath>

#include "base/assets.h"
#include "base/fs.h"
#include "base/out_of_memory.h"
#include "base/standard_error.h"
#include "image_head/prompt_bank.h"
#include "onnx/session.h"
#include "tokenizer/tokenizer.h"

namespace vesk {

std::string write_prompt_cache_json(const PromptCache& cache) {
  json::Writer w(/*pretty=*/false);
  w.begin_object();
  w.key("fingerprint");
  w.string(cache.fingerprint);
  w.key("model");
  w.string(cache.model);
  w.key("dim");
  w.u64(cache.dim);
  w.key("embeds");
  w.begin_array();
  for (float f : cache.embeds) w.f32(f);
  w.end_array();
  w.end_object();
  return w.take();
}

json::ReadStatus read_prompt_cache_fields(json::Reader& r, PromptCache& out) {
  auto read_dim = [&out](json::Reader& rd) -> json::ReadStatus {
    json::Value v;
    if (auto st = rd.read_value(v); !st) return st;
    if (v.kind() != json::Value::Kind::U64) {
      return tl::unexpected(rd.fix_position(
          json::ReadError{"invalid type: " + json::describe_unexpected(v) + ", expected u64", 0, 0}));
    }
    out.dim = v.as_u64();
    return {};
  };
  auto read_embeds = [&out](json::Reader& rd) {
    return rd.read_seq([&out](json::Reader& num) {
      float f = 0.0f;
      if (auto st = num.read_f32(f); !st) return st;
      out.embeds.push_back(f);
      return json::ReadStatus{};
    });
  };
  const json::RecordShape shape{
      "struct PromptCache",
      "struct PromptCache with 4 elements",
      {
          {"fingerprint", true, [&out](json::Reader& rd) { return rd.read_string(out.fingerprint); }},
          {"model", true, [&out](json::Reader& rd) { return rd.read_string(out.model); }},
          {"dim", true, read_dim},
          {"embeds", true, read_embeds},
      }};
  return r.read_record(shape);
}

Result<PromptCache> parse_prompt_cache(std::string_view bytes) {
  PromptCache cache;
  Status st = json::parse_document(bytes, [&](json::Reader& r) { return read_prompt_cache_fields(r, cache); });
  if (!st) return Err(st.error());
  return cache;
}

std::string_view compiled_prompt_asset() { return assets::kMobileclip2PromptsJson; }

bool prompt_cache_serves(const PromptCache& cache, std::string_view fingerprint,
                         std::string_view model, size_t prompt_rows, std::optional<size_t> width) {
  if (cache.fingerprint != fingerprint || cache.model != model || cache.dim == 0) return false;
  if (width && cache.dim != *width) return false;
  // rows × dim without overflow: the values must hold exactly that many.
  return cache.embeds.size() % cache.dim == 0 && cache.embeds.size() / cache.dim == prompt_rows;
}

std::optional<PromptCache> stored_prompt_embeds(const std::filesystem::path& dir,
                                                std::string_view fingerprint,
                                                std::string_view model, size_t prompt_rows,
                                                std::optional<size_t> width,
                                                std::string_view asset) {
  auto serving = [&](std::string_view bytes) -> std::optional<PromptCache> {
    Result<PromptCache> cache = parse_prompt_cache(bytes);
    if (!cache || !prompt_cache_serves(*cache, fingerprint, model, prompt_rows, width)) {
      return std::nullopt;
    }
    return std::move(*cache);
  };
  if (Result<std::string> file =
          read_regular_file(dir / kPromptCacheFileName, kMaxCacheDocumentBytes)) {
    if (std::optional<PromptCache> c = serving(*file)) return c;
  }
  return serving(asset);
}

Result<PromptEmbeddings> embed_prompts_with_text_tower(const std::filesystem::path& dir,
                                                       std::span<const std::string> prompts) {
  const std::filesystem::path tower = dir / kTextTowerFileName;
  if (!file_size_of(tower)) {
    return Err(std::string(kTextTowerFileName) +
               " is absent. It ships only for custom taxonomies; run `vesk models download` "
               "after overriding taxonomy.json");
  }
  Result<onnx::Session> session = onnx::create_session(tower, 2);
  if (!session) return Err(session.error());

  const std::filesystem::path tok_path = dir / kTextTowerTokenizerFileName;
  Result<tokenizer::Tokenizer> tok =
      out_of_memory_as_error([&] { return tokenizer::Tokenizer::from_file(tok_path.string()); });
  if (!tok) return Err("load " + display_path(tok_path) + ": " + tok.error());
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
  const size_t rows = embedded->values.size() / std::max<size_t>(embedded->dim, 1);
  write_stderr("embedded: " + std::to_string(rows) + " rows x " + std::to_string(embedded->dim) +
               "\n");
  PromptCache cache{fingerprint, std::string(kPromptCacheModel), embedded->dim,
                    std::move(embedded->values)};
  return write_prompt_cache_json(cache);
}

}  // namespace vesk
