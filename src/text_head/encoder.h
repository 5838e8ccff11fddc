// Text encoders: texts to unit-length embedding vectors with one of the two text embedding models
// of the manifest.
//
// The model is embeddinggemma-300m when all its files are in the cache, else bge-small-en-v1.5.
// One encoder serves three uses that differ only in the prefix put before each text:
//
//                     embeddinggemma-300m                   any other model
//   classification    "task: classification | query: {t}"   t
//   documents         "title: none | text: {t}"             t
//   query             "task: search result | query: {t}"    "Represent this sentence for
//                                                            searching relevant passages: {t}"
//
// Each text is first trimmed of Unicode white space and capped at 8000 bytes on a character
// boundary; the tokenizer then keeps at most 512 tokens, special tokens included. A batch is run
// as one [texts, longest] tensor, right-padded with zeros. Gemma vectors are the model's
// `sentence_embedding` output cut to 256 values; others are the first token's hidden state.
// Every vector is L2-normalised (a zero vector stays zero).
//
// What sets a family of models apart (the prefixes, the output read, how a vector is taken from
// it, the width) is one row of kTextModelProfiles: another text model is another row.
//
//   auto enc = load_text_encoder(models_dir);
//   if (!enc) return Err("text model unavailable: " + enc.error());
//   auto vecs = embed_documents(*enc, texts);
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "models/manifest.h"
#include "onnx/session.h"
#include "tokenizer/background_load.h"
#include "tokenizer/tokenizer.h"

namespace vesk::text_head {

namespace fs = std::filesystem;

using Embedding = std::vector<float>;

// Texts longer than this many bytes (after trimming) are cut.
inline constexpr size_t kMaxTextBytes = 8000;
// Token limit per text, special tokens included.
inline constexpr size_t kMaxTokens = 512;
// Width of the Gemma vectors after the cut; other models give 384 values.
inline constexpr size_t kGemmaDim = 256;
inline constexpr size_t kDefaultDim = 384;

// How a model's vectors are taken from the output its profile names.
enum class Pooling {
  // A pooled output [texts, width]: each text's row, cut to the profile's `dim` values. An
  // output of fewer than two dimensions is the profile's `shape_error`.
  kPooledRow,
  // Hidden states [texts, tokens, hidden]: the first token's state, whole.
  kFirstToken,
};

// One family of text models.
struct TextModelProfile {
  std::string_view model_id;  // the manifest id it serves; "" serves every model not listed
  std::string_view classification_prefix;
  std::string_view document_prefix;
  std::string_view query_prefix;
  std::string_view output;  // the output the vectors are read from; "" for the model's first
  Pooling pooling;
  size_t dim;                    // the vector width: the cut of a pooled row
  std::string_view shape_error;  // a pooled output of too few dimensions
};

// The families, looked up in order: the first row of the model's id, else the catch-all row.
inline constexpr TextModelProfile kTextModelProfiles[] = {
    {"embeddinggemma-300m", "task: classification | query: ", "title: none | text: ",
     "task: search result | query: ", "sentence_embedding", Pooling::kPooledRow, kGemmaDim,
     "unexpected gemma embedding shape"},
    // bge-small-en-v1.5, and any model without a row of its own.
    {"", "", "", "Represent this sentence for searching relevant passages: ", "",
     Pooling::kFirstToken, kDefaultDim, ""},
};

// The profile of the model with manifest id `model_id`.
const TextModelProfile& text_model_profile(std::string_view model_id);

// The encoder's prepared prefixes (see TextEncoder::prefixes); thread-safe.
class PreparedPrefixes {
 public:
  enum Kind { kClassification, kDocument, kKinds };
  explicit PreparedPrefixes(const tokenizer::Tokenizer& tokenizer,
                            std::string_view classification, std::string_view document);
  // The prefix of `kind` for one more use: unprepared (encoded with each text) the first time.
  const tokenizer::PreparedPrefix& use(Kind kind) const;

 private:
  struct Slot {
    tokenizer::PreparedPrefix whole;  // the text alone, never joined
    mutable std::atomic<unsigned> uses{0};
    mutable std::once_flag once;
    mutable tokenizer::PreparedPrefix prepared;
  };
  tokenizer::Tokenizer tokenizer_;  // shares the encoder's vocabulary
  Slot slots_[kKinds];
};

// A loaded text model. Move-only; owned by its user and used from one thread at a time.
struct TextEncoder {
  onnx::Session session;         // the model's first manifest file, two intra-operator threads
  tokenizer::Tokenizer tokenizer;  // the model's last manifest file, truncated at 512 tokens
  std::string model_version;     // the manifest entry's version
  // The family of the entry's id (text_model_profile); never null.
  const TextModelProfile* profile = &kTextModelProfiles[std::size(kTextModelProfiles) - 1];
  size_t dim = kDefaultDim;      // the profile's: 256 for Gemma, else 384
  bool has_token_type_ids = false;  // the model declares a "token_type_ids" input
  // The length of every vector it gives, when the model declares a fixed size for the output
  // axis the vectors are read from (a pooled row is cut to `dim`); unset when that size is
  // left open.
  std::optional<size_t> width;
  // The classification and document prefixes of the table above, each prepared at its second
  // use (a run that encodes one text does not pay for the preparation): the ids of a prefix
  // are then not made again for every text where they provably come out the same.
  std::shared_ptr<PreparedPrefixes> prefixes;
};

// A text model's tokenizer being read on a second thread (tokenizer/background_load.h): the file
// is read while the runtime starts and the model's session is made, instead of after them.
using tokenizer::TokenizerLoad;
// Begins reading the tokenizer of `spec` (its last file) from `dir`; a failed allocation while
// reading is the error "out of memory".
TokenizerLoad start_tokenizer_load(const fs::path& dir, const models::ModelSpec& spec);

// Starts the ONNX runtime (once per process), opens the model and its tokenizer from `dir`, the
// tokenizer read meanwhile on a second thread.
// Errors, the first that applies: the runtime's start error; "load {model path}: {message}";
// "load {tokenizer path}: {message}"; the tokenizer library's message when the truncation
// cannot be set.
Result<TextEncoder> load_text_encoder_for(const fs::path& dir, const models::ModelSpec& spec);
// The same with the tokenizer's reading already begun (start_tokenizer_load with the same `dir`
// and `spec`), for a caller that starts the runtime itself after beginning it.
Result<TextEncoder> load_text_encoder_for(const fs::path& dir, const models::ModelSpec& spec,
                                          TokenizerLoad tokenizer);
// The same with text_model_spec(dir).
Result<TextEncoder> load_text_encoder(const fs::path& dir);
// The same, with the encoder's model version beside it.
Result<std::pair<TextEncoder, std::string>> load_query_encoder(const fs::path& dir);

// Trims Unicode white space at both ends and keeps the longest prefix of at most 8000 bytes that
// ends on a character boundary.
std::string cap_text_bytes(std::string_view text);
// The same kept text as a view into `text`.
std::string_view cap_text_view(std::string_view text);

// Encodes the texts exactly as given, one vector per text in order (an empty batch gives an
// empty list without running the model). Errors: "tokenize: {message}"; the runtime's message
// for a tensor or a run; the profile's `shape_error` ("unexpected gemma embedding shape") /
// "unexpected embedding shape {shape}" for an output of too few dimensions; a missing output; an output holding fewer values than
// the rows read from it.
Result<std::vector<Embedding>> encode_texts(const TextEncoder& enc,
                                            std::span<const std::string> texts);

// Prepare (cap_text_bytes), prefix and encode as one batch. An empty list gives an empty list
// without touching the model.
Result<std::vector<Embedding>> embed_for_classification(const TextEncoder& enc,
                                                        std::span<const std::string> texts);
Result<std::vector<Embedding>> embed_documents(const TextEncoder& enc,
                                               std::span<const std::string> texts);
// One query's vector; "query gave no embedding" when the model yields no row.
Result<Embedding> embed_query(const TextEncoder& enc, std::string_view query);

// One text prepared (cap_text_bytes), prefixed and encoded, as embed_for_classification and
// embed_documents do it for a batch of one; "text gave no embedding" when the model yields no
// row.
Result<Embedding> encode_classification(const TextEncoder& enc, std::string_view text);
Result<Embedding> encode_document(const TextEncoder& enc, std::string_view text);

// The prefixes of the encoder's profile.
std::string_view classification_prefix(const TextEncoder& enc);
std::string_view document_prefix(const TextEncoder& enc);

// The prepared and prefixed model inputs, as the three operations above build them.
std::string classification_input(const TextEncoder& enc, std::string_view text);
std::string document_input(const TextEncoder& enc, std::string_view text);
std::string query_input(const TextEncoder& enc, std::string_view text);

}  // namespace vesk::text_head
