/*
 * Turns texts into unit-length float vectors by running an ONNX text model. A text is trimmed,
 * capped and joined to a prefix, then tokenized, padded into one batch and run. One vector per row
 * is read from the output and normalised. The batch and single-text calls for classification and
 * documents go through encode_after with a prepared prefix, while queries are joined as plain
 * strings and go through encode_views; both paths meet in encode_ids. Loading has to fill the
 * profile, the input flag and the prefixes before any encoding, because the encode functions use
 * them unchecked.
 */
#include "text_head/encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "base/unicode.h"
#include "base/utf8.h"
#include "onnx/runtime.h"

namespace vesk::text_head {
namespace {

using onnx::shape_text;


// Divides every value by max(L2 norm, 1e-12), in single precision.
void normalise(Embedding& v) {
  // The floor on the norm keeps a zero vector zero instead of dividing 0 by 0. For example {3, 4}
  // has sum 25 and norm 5, and becomes {0.6, 0.8}.
  float sum = 0.0f;
  for (float x : v) sum += x * x;
  const float norm = std::max(std::sqrt(sum), 1e-12f);
  for (float& x : v) x /= norm;
}

// `len` values starting at `offset`, or an error when the output holds fewer.
Result<Embedding> row_of(const onnx::TensorF32& out, uint64_t offset, uint64_t len, size_t rows) {
  // The offset is compared first so that the subtraction cannot wrap. With 768 values, offset 384
  // and length 384 just fit, while offset 768 leaves 0 values and is refused.
  if (offset > out.data.size() || len > out.data.size() - offset) {
    return Err("embedding output of shape " + shape_text(out.shape) + " holds " +
               std::to_string(out.data.size()) + " values, too few for " + std::to_string(rows) +
               " rows of " + std::to_string(len));
  }
  return Embedding(out.data.begin() + static_cast<std::ptrdiff_t>(offset),
                   out.data.begin() + static_cast<std::ptrdiff_t>(offset + len));
}

// The output the profile reads: the named one, else the first.
Result<const onnx::Value*> profile_output(const onnx::Outputs& outputs,
                                          const TextModelProfile& profile) {
  return profile.output.empty() ? outputs.at(0) : outputs.get(profile.output);
}

// Rows lie w values apart but only the first min(w, dim) of each are kept. With w = 768 and dim =
// 256, row 2 starts at value 1536 and ends before 1792. The row count is the number of texts, not
// the output's first dimension, so an output with too few rows ends as row_of's error.
Result<std::vector<Embedding>> pooled_rows(const onnx::Outputs& outputs,
                                           const TextModelProfile& profile, size_t k, size_t dim) {
  auto value = profile_output(outputs, profile);
  if (!value) return Err(value.error());
  auto out = onnx::output_to_f32(**value);
  if (!out) return Err(out.error());
  if (out->shape.size() < 2) return Err(std::string(profile.shape_error));
  const uint64_t w = static_cast<uint64_t>(out->shape[1]);
  const uint64_t keep = std::min<uint64_t>(w, dim);
  std::vector<Embedding> rows;
  rows.reserve(k);
  for (size_t i = 0; i < k; ++i) {
    uint64_t offset = 0;
    // On overflow the offset becomes the largest value, which row_of refuses; a wrapped product
    // could land inside the data and return another row's values.
    if (__builtin_mul_overflow(static_cast<uint64_t>(i), w, &offset)) offset = UINT64_MAX;
    auto row = row_of(*out, offset, keep, k);
    if (!row) return Err(row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

// The row count is the output's own first dimension, so a batch dimension of 0 gives an empty list
// without an error. That is the case encode_one_after and embed_query test for.
Result<std::vector<Embedding>> first_token_rows(const onnx::Outputs& outputs,
                                                const TextModelProfile& profile) {
  auto value = profile_output(outputs, profile);
  if (!value) return Err(value.error());
  auto out = onnx::output_to_f32(**value);
  if (!out) return Err(out.error());
  if (out->shape.size() < 3) {
    return Err("unexpected embedding shape " + shape_text(out->shape) +
               " (expected [batch, tokens, hidden])");
  }
  const uint64_t b = static_cast<uint64_t>(out->shape[0]);
  const uint64_t s = static_cast<uint64_t>(out->shape[1]);
  const uint64_t h = static_cast<uint64_t>(out->shape[2]);
  // Every row needs at least one value, so a batch larger than the data is short of values
  // (possible only when another dimension is 0); past that check i * s * h stays within the data.
  if (b > out->data.size()) {
    return Err("embedding output of shape " + shape_text(out->shape) + " holds " +
               std::to_string(out->data.size()) + " values, too few for " + std::to_string(b) +
               " rows");
  }
  std::vector<Embedding> rows;
  rows.reserve(b);
  for (uint64_t i = 0; i < b; ++i) {
    // Text i begins at i * s * h, and its first h values are the state of token 0. For shape [2,
    // 5, 384], text 1 is read from value 1920.
    auto row = row_of(*out, i * s * h, h, b);
    if (!row) return Err(row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

// The name of the output the profile reads: its own, else the session's first ("" when the
// session has none).
std::string read_output_name(const onnx::Session& session, const TextModelProfile& profile) {
  if (!profile.output.empty()) return std::string(profile.output);
  const std::vector<std::string>& outputs = session.output_names();
  return outputs.empty() ? std::string() : outputs.front();
}

// The cap applies to the text alone, so the result may be longer than kMaxTextBytes by the length
// of the prefix.
std::string prefixed(std::string_view prefix, std::string_view text) {
  const std::string_view t = cap_text_view(text);
  std::string out;
  out.reserve(prefix.size() + t.size());
  out += prefix;
  out += t;
  return out;
}

Result<std::vector<Embedding>> encode_after(const TextEncoder& enc,
                                            const tokenizer::PreparedPrefix& prefix,
                                            std::span<const std::string_view> texts);

// The views borrow the caller's strings, and encoding finishes before this returns, so no text is
// copied here.
Result<std::vector<Embedding>> prepare_and_encode(const TextEncoder& enc,
                                                  std::span<const std::string> texts,
                                                  const tokenizer::PreparedPrefix& prefix) {
  std::vector<std::string_view> views(texts.begin(), texts.end());
  return encode_after(enc, prefix, views);
}

// One text after a prepared prefix; "text gave no embedding" when the model yields no row.
Result<Embedding> encode_one_after(const TextEncoder& enc, const tokenizer::PreparedPrefix& prefix,
                                   std::string_view text) {
  const std::string_view one[] = {text};
  auto rows = encode_after(enc, prefix, one);
  if (!rows) return Err(rows.error());
  if (rows->empty()) return Err("text gave no embedding");
  return std::move(rows->front());
}

// Takes the tokenizer's result unopened, so both callers share one place that words the tokenizing
// error.
Result<std::vector<Embedding>> encode_ids(const TextEncoder& enc,
                                          Result<std::vector<tokenizer::Encoding>> encodings);

// Neither caps nor prefixes: the texts must already be in the form the model is to read.
Result<std::vector<Embedding>> encode_views(const TextEncoder& enc,
                                            std::span<const std::string_view> texts) {
  if (texts.empty()) return std::vector<Embedding>{};
  // The model reads ids and masks only: the token texts are not built.
  return encode_ids(enc, enc.tokenizer.encode_batch_ids(texts, /*add_special_tokens=*/true));
}

// The texts capped (cap_text_view) after a prepared prefix, as one batch.
Result<std::vector<Embedding>> encode_after(const TextEncoder& enc,
                                            const tokenizer::PreparedPrefix& prefix,
                                            std::span<const std::string_view> texts) {
  if (texts.empty()) return std::vector<Embedding>{};
  std::vector<std::string_view> capped;
  capped.reserve(texts.size());
  for (std::string_view t : texts) capped.push_back(cap_text_view(t));
  return encode_ids(enc, enc.tokenizer.encode_batch_ids_after(prefix, capped,
                                                              /*add_special_tokens=*/true));
}

Result<std::vector<Embedding>> encode_ids(const TextEncoder& enc,
                                          Result<std::vector<tokenizer::Encoding>> encodings) {
  if (!encodings) return Err("tokenize: " + encodings.error());
  const size_t k = encodings->size();
  if (k == 0) return std::vector<Embedding>{};

  // Both tensors are flat k by len arrays that start as zeros, so padding needs no step of its
  // own. With texts of 3 and 5 tokens, len is 5, the second text starts at index 5, and places 3
  // and 4 of the first stay 0 in ids and mask alike.
  size_t len = 0;
  for (const auto& e : *encodings) len = std::max(len, e.ids.size());
  std::vector<int64_t> ids(k * len, 0);
  std::vector<int64_t> mask(k * len, 0);
  for (size_t i = 0; i < k; ++i) {
    const auto& e = (*encodings)[i];
    for (size_t j = 0; j < e.ids.size(); ++j) ids[i * len + j] = e.ids[j];
    // len comes from the ids alone, so the mask needs its own bound; a longer one would run into
    // the next text's row.
    for (size_t j = 0; j < e.attention_mask.size() && j < len; ++j) {
      mask[i * len + j] = e.attention_mask[j];
    }
  }
  const int64_t shape[] = {static_cast<int64_t>(k), static_cast<int64_t>(len)};
  auto ids_t = onnx::tensor_i64(ids, shape);
  if (!ids_t) return Err(ids_t.error());
  auto mask_t = onnx::tensor_i64(mask, shape);
  if (!mask_t) return Err(mask_t.error());
  // Declared outside the branch below because the input list keeps a pointer to types_t until the
  // run is over.
  std::vector<int64_t> types;
  std::optional<onnx::Value> types_t;
  const onnx::NamedInput base[] = {{"input_ids", &*ids_t}, {"attention_mask", &*mask_t}};
  // The third entry has a null value until the branch below fills it, so this list may be chosen
  // only there.
  onnx::NamedInput all[] = {base[0], base[1], {"token_type_ids", nullptr}};
  std::span<const onnx::NamedInput> inputs = base;
  if (enc.has_token_type_ids) {
    // All zeros puts every token in the same segment, as each input is a single text.
    types.assign(k * len, 0);
    auto t = onnx::tensor_i64(types, shape);
    if (!t) return Err(t.error());
    types_t = std::move(*t);
    all[2].value = &*types_t;
    inputs = all;
  }

  // Only the output read below is asked for: the runtime then does not hand over the others.
  const TextModelProfile& profile = *enc.profile;
  // The same rule as in profile_output, so the output asked for is the one read afterwards. An
  // empty name means the session lists no outputs, and then no name is passed.
  const std::string wanted[] = {read_output_name(enc.session, profile)};
  auto outputs = enc.session.run(
      inputs, wanted[0].empty() ? std::span<const std::string>() : std::span<const std::string>(wanted));
  if (!outputs) return Err(outputs.error());
  auto rows = profile.pooling == Pooling::kPooledRow ? pooled_rows(*outputs, profile, k, enc.dim)
                                                     : first_token_rows(*outputs, profile);
  if (!rows) return Err(rows.error());
  // Normalising has to follow the cut in pooled_rows: dropping values shortens a vector, so a
  // unit-length row of 768 values is generally no longer unit length at 256.
  for (Embedding& v : *rows) normalise(v);
  return rows;
}

}  // namespace

// The row with the empty id matches everything, so a row placed after it would never be reached.
// The reference is to a table with static storage, which is why an encoder can keep a pointer to
// it.
const TextModelProfile& text_model_profile(std::string_view model_id) {
  for (const TextModelProfile& p : kTextModelProfiles) {
    if (p.model_id == model_id || p.model_id.empty()) return p;
  }
  return kTextModelProfiles[std::size(kTextModelProfiles) - 1];
}

// The last file of the spec is the tokenizer and the first is the model. The guard is needed
// because back() on an empty list is undefined.
TokenizerLoad start_tokenizer_load(const fs::path& dir, const models::ModelSpec& spec) {
  // A spec without files is refused by load_text_encoder_for before the tokenizer is asked for.
  if (spec.files.empty()) return tokenizer::start_tokenizer_load(std::string());
  return tokenizer::start_tokenizer_load((dir / spec.files.back().name).string());
}

Result<TextEncoder> load_text_encoder_for(const fs::path& dir, const models::ModelSpec& spec) {
  // The load is begun while the argument is evaluated, that is, before the other overload starts
  // the runtime.
  return load_text_encoder_for(dir, spec, start_tokenizer_load(dir, spec));
}

Result<TextEncoder> load_text_encoder_for(const fs::path& dir, const models::ModelSpec& spec,
                                          TokenizerLoad tokenizer) {
  // The errors are checked in this order whatever finishes first, so a run reports what it
  // would report with everything done one after another.
  if (Status started = onnx::onnxruntime_once(dir); !started) return Err(started.error());
  // Has to come before front() and back() are used on the list below.
  if (spec.files.empty()) return Err("model " + std::string(spec.id) + " has no files");
  const TextModelProfile& profile = text_model_profile(spec.id);

  // The encoder runs once or twice per short item, in a process that may be resident beside
  // other work: its worker thread sleeps between operators rather than spinning.
  auto session = onnx::create_session(dir / spec.files.front().name, 2, /*spin_wait=*/false);
  if (!session) return Err(session.error());

  // Serves only the error text, and must name the same file that start_tokenizer_load opened.
  const fs::path tok_path = dir / spec.files.back().name;
  auto tok = tokenizer.get();
  if (!tok) return Err("load " + tok_path.string() + ": " + tok.error());
  // Set before the tokenizer is copied into PreparedPrefixes below, so that both carry the same
  // limit.
  if (auto st = tok->set_truncation(tokenizer::Truncation{kMaxTokens, tokenizer::Side::Right});
      !st) {
    return Err(st.error());
  }

  // ONNX Runtime rejects an input name the model does not declare and also a missing required one,
  // so the model's own list decides whether encode_ids sends the third tensor.
  bool has_tt = false;
  for (const std::string& name : session->input_names()) has_tt = has_tt || name == "token_type_ids";

  // The axis the rows are read from: pooled_rows keeps at most `dim` values of axis 1,
  // first_token_rows takes axis 2 whole.
  const bool pooled = profile.pooling == Pooling::kPooledRow;
  const size_t dim = profile.dim;
  // Stays unset when the shape is unknown, has too few axes, or leaves the axis open (a size that
  // is not positive). A pooled [-1, 768] with dim 256 gives 256; hidden states [-1, -1, 384] give
  // 384.
  std::optional<size_t> width;
  if (auto shape = session->declared_output_shape(read_output_name(*session, profile))) {
    const size_t axis = pooled ? 1 : 2;
    if (shape->size() > axis && (*shape)[axis] > 0) {
      const auto size = static_cast<uint64_t>((*shape)[axis]);
      width = pooled ? std::min<uint64_t>(size, dim) : size;
    }
  }

  // The prefixes are null here because building them needs the tokenizer and profile already in
  // place in enc; the next statement fills them.
  TextEncoder enc{std::move(*session), std::move(*tok), std::string(spec.version),
                  &profile, dim, has_tt, width, nullptr};
  // Held by pointer because the atomics and once flags inside cannot be moved, while the encoder
  // itself is moved to its user.
  enc.prefixes = std::make_shared<PreparedPrefixes>(enc.tokenizer, classification_prefix(enc),
                                                    document_prefix(enc));
  return enc;
}

PreparedPrefixes::PreparedPrefixes(const tokenizer::Tokenizer& tokenizer,
                                   std::string_view classification, std::string_view document)
    : tokenizer_(tokenizer) {
  slots_[kClassification].whole.text = std::string(classification);
  slots_[kDocument].whole.text = std::string(document);
}

// fetch_add returns the count before this call, so the first caller sees 0 and gets the plain
// text, and later ones get the prepared form. Relaxed order is enough because the counter only
// picks the branch: call_once makes the prepared prefix visible to every thread that passes it. If
// the preparation throws, the flag stays unset and the next caller tries again.
const tokenizer::PreparedPrefix& PreparedPrefixes::use(Kind kind) const {
  const Slot& slot = slots_[kind];
  if (slot.uses.fetch_add(1, std::memory_order_relaxed) == 0) return slot.whole;
  std::call_once(slot.once, [&] { slot.prepared = tokenizer_.prepare_prefix(slot.whole.text); });
  return slot.prepared;
}

Result<TextEncoder> load_text_encoder(const fs::path& dir) {
  return load_text_encoder_for(dir, models::text_model_spec(dir));
}

Result<std::pair<TextEncoder, std::string>> load_query_encoder(const fs::path& dir) {
  auto enc = load_text_encoder(dir);
  if (!enc) return Err(enc.error());
  // Copied before the encoder is moved into the pair, since the move may leave its string empty.
  std::string version = enc->model_version;
  return std::pair<TextEncoder, std::string>(std::move(*enc), std::move(version));
}

// The result points into the argument, which must outlive it. Trimming happens before the cut
// only, so a cut text can still end in white space.
std::string_view cap_text_view(std::string_view text) {
  std::string_view t = unicode::trim(text);
  if (t.size() <= kMaxTextBytes) return t;
  // Steps over whole characters and stops before the one that would cross the limit. After 7999
  // ASCII bytes, a 3-byte character would end at 8002, so the cut falls at 7999. Progress depends
  // on decode giving a length of at least 1.
  size_t end = 0;
  while (end < t.size()) {
    const size_t next = end + utf8::decode(t, end).len;
    if (next > kMaxTextBytes) break;
    end = next;
  }
  return t.substr(0, end);
}

std::string cap_text_bytes(std::string_view text) { return std::string(cap_text_view(text)); }

std::string_view classification_prefix(const TextEncoder& enc) {
  return enc.profile->classification_prefix;
}

std::string_view document_prefix(const TextEncoder& enc) { return enc.profile->document_prefix; }

std::string classification_input(const TextEncoder& enc, std::string_view text) {
  return prefixed(classification_prefix(enc), text);
}

std::string document_input(const TextEncoder& enc, std::string_view text) {
  return prefixed(document_prefix(enc), text);
}

// Queries have no slot in PreparedPrefixes, so this string is what embed_query really tokenizes,
// prefix and text together.
std::string query_input(const TextEncoder& enc, std::string_view text) {
  return prefixed(enc.profile->query_prefix, text);
}

Result<std::vector<Embedding>> encode_texts(const TextEncoder& enc,
                                            std::span<const std::string> texts) {
  std::vector<std::string_view> views(texts.begin(), texts.end());
  return encode_views(enc, views);
}

// Counts as one use of the prefix. The reference from use() stays valid for the call because the
// slots belong to enc.prefixes.
Result<Embedding> encode_classification(const TextEncoder& enc, std::string_view text) {
  return encode_one_after(enc, enc.prefixes->use(PreparedPrefixes::kClassification), text);
}

Result<Embedding> encode_document(const TextEncoder& enc, std::string_view text) {
  return encode_one_after(enc, enc.prefixes->use(PreparedPrefixes::kDocument), text);
}

// A whole batch is one use of the prefix, whatever its size: the first batch is encoded with the
// plain prefix and the second triggers the preparation.
Result<std::vector<Embedding>> embed_for_classification(const TextEncoder& enc,
                                                        std::span<const std::string> texts) {
  return prepare_and_encode(enc, texts, enc.prefixes->use(PreparedPrefixes::kClassification));
}

Result<std::vector<Embedding>> embed_documents(const TextEncoder& enc,
                                               std::span<const std::string> texts) {
  return prepare_and_encode(enc, texts, enc.prefixes->use(PreparedPrefixes::kDocument));
}

// query_input does the trimming and capping, as encode_texts takes its input exactly as given.
Result<Embedding> embed_query(const TextEncoder& enc, std::string_view query) {
  const std::string input[] = {query_input(enc, query)};
  auto rows = encode_texts(enc, input);
  if (!rows) return Err(rows.error());
  if (rows->empty()) return Err("query gave no embedding");
  return std::move(rows->front());
}

}  // namespace vesk::text_head
