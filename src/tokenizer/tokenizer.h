// Subword tokenizers read from `tokenizer.json` files (the layout written by the Hugging Face
// `tokenizers` library), reproducing that library's ids and decoded texts.
//
//   auto tok = tokenizer::Tokenizer::from_file("model/tokenizer.json");
//   if (!tok) return Err("load " + path + ": " + tok.error());
//   if (auto st = tok->set_truncation(tokenizer::Truncation{512}); !st) return Err(st.error());
//   auto enc = tok->encode_batch(texts, /*add_special_tokens=*/true);   // ids + attention masks
//   auto text = tok->decode(enc->front().ids, /*skip_special_tokens=*/true);
//
// Supported components (a file that names any other fails to load, naming it):
//   models           BPE (byte-level, byte fallback, unknown-token fusing, word suffix and
//                    continuing prefix, ignore_merges), WordPiece;
//   normalizers      Sequence, NFC, NFD, Lowercase, Replace, BertNormalizer;
//   pre-tokenizers   Sequence, Split, ByteLevel, BertPreTokenizer;
//   post-processors  TemplateProcessing, RobertaProcessing, BertProcessing, ByteLevel, Sequence;
//   decoders         ByteLevel, ByteFallback, Fuse, Replace, Strip, WordPiece, BPEDecoder, Sequence.
// Added tokens are matched in the raw text (or in the normalized text for `normalized` ones)
// before the rest of the pipeline runs, longest match first.
//
// A file is read only up to kMaxCacheDocumentBytes (base/fs.h), and the lengths it declares that
// encoding would allocate (see kMaxDeclaredLength) are bounded, so no file makes loading or
// encoding exhaust memory. A split or replace pattern that Oniguruma gives up on for some text
// (its retry limit, on a pattern that backtracks without bound) makes the encoding of that text
// fail with the engine's reason: it is never read as "no further match".
//
// Normalization may make a text at most kMaxNormalizedGrowth times longer plus kNormalizedSlack
// bytes (real normalizers grow it at most a few times over); a longer result fails the encoding
// with "normalized text longer than {bound} bytes" before it is built, where Replace stages that
// feed one another ("a" to "aa", forty times) would grow it without bound. Decoding has the same
// bound on the texts of the tokens together ("decoded text longer than {bound} bytes").
//
// The pattern searches of one encoding or decoding have a budget of work (kSearchRetryBase
// plus kSearchRetriesPerByte for each byte searched, counted in the engine's retries): a split
// pattern that backtracks without bound (`(?:a|a){22}\b`) fails that text with
// "search with regex {pattern as JSON} failed: retry-limit-in-search over" in about a second
// instead of running for minutes. Real patterns spend a few retries per byte.
//
// Input text that is not valid UTF-8 is read lossily (each invalid subpart becomes U+FFFD).
// A Tokenizer is immutable apart from its truncation and padding settings; a const Tokenizer
// may be used from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk::tokenizer {

// The largest fixed padding length, pad_to_multiple_of, and count of special tokens the
// post-processor adds around a text that a file may declare; a file that declares more fails
// to load. Far above the context any model in use reads.
inline constexpr size_t kMaxDeclaredLength = size_t{1} << 20;

// The bound on the growth of a text in normalization and decoding (see above).
inline constexpr size_t kMaxNormalizedGrowth = 32;
inline constexpr size_t kNormalizedSlack = 4096;

// The budget of the pattern searches of one text (see above).
inline constexpr uint64_t kSearchRetryBase = uint64_t{1} << 24;
inline constexpr uint64_t kSearchRetriesPerByte = 1024;

// One encoded text. All vectors have the same length (`tokens` is empty from encode_batch_ids).
struct Encoding {
  std::vector<uint32_t> ids;
  std::vector<std::string> tokens;
  // 1 for real tokens, 0 for padding.
  std::vector<uint32_t> attention_mask;
  // 1 for tokens added by the post-processor or padding, 0 for tokens of the text.
  std::vector<uint32_t> special_tokens_mask;
};

enum class Side { Right, Left };

// Truncation keeps the first `max_length` tokens (right side) or the last (left side); the limit
// counts the special tokens the post-processor adds when they are requested.
struct Truncation {
  size_t max_length = 512;
  Side direction = Side::Right;
};

// Padding to a fixed length or to the longest encoding of a batch (then rounded up to a multiple
// of `pad_to_multiple_of` when that is not 0). Longer encodings are left as they are.
struct Padding {
  std::optional<size_t> fixed_length;  // nothing: the batch's longest
  size_t pad_to_multiple_of = 0;
  uint32_t pad_id = 0;
  std::string pad_token = "[PAD]";
  Side direction = Side::Right;
};

// A prefix put before many texts, prepared once by Tokenizer::prepare_prefix.
struct PreparedPrefix {
  std::string text;  // the prefix as given
  // When set, the ids of the prefix followed by any text are the ids of the prefix's first
  // `stem_bytes` bytes (`stem_ids`) followed by the ids of the rest.
  bool joinable = false;
  size_t stem_bytes = 0;
  std::vector<uint32_t> stem_ids;
};

class Tokenizer {
 public:
  // Errors: the file's read error ("larger than 268435456 bytes" past kMaxCacheDocumentBytes),
  // "stream did not contain valid UTF-8" for bytes anywhere in it that are not UTF-8 (as the
  // reference library refuses them), the JSON reader's positioned error, or a description of
  // the unusable content
  // ("unsupported pre_tokenizer type: Foo", "merge token not in vocabulary: x").
  static Result<Tokenizer> from_file(const std::string& path);
  static Result<Tokenizer> from_json(std::string_view json);

  // Settings start as the file's "truncation" and "padding" sections. A limit that leaves no room
  // beside the special tokens the post-processor adds is refused (the setting is unchanged).
  // Padding set here is the caller's own and is not bounded.
  Status set_truncation(std::optional<Truncation> t);
  void set_padding(std::optional<Padding> p) { padding_ = std::move(p); }
  const std::optional<Truncation>& truncation() const { return truncation_; }
  const std::optional<Padding>& padding() const { return padding_; }

  // Encodes one text: added tokens, normalizer, pre-tokenizer, model, truncation, special tokens
  // (when asked), padding (a batch of one). Errors: a pattern search that failed ("search with
  // regex {pattern as JSON} failed: retry-limit-in-match over"), an unknown token that is not in
  // the vocabulary.
  Result<Encoding> encode(std::string_view text, bool add_special_tokens) const;
  // Encodes each text as `encode` does, then pads the batch together.
  Result<std::vector<Encoding>> encode_batch(std::span<const std::string> texts,
                                             bool add_special_tokens) const;
  Result<std::vector<Encoding>> encode_batch(std::span<const std::string_view> texts,
                                             bool add_special_tokens) const;
  // As encode_batch without the token texts: every Encoding's `tokens` stays empty, the other
  // vectors are the same. For callers that feed only ids and masks to a model; it saves a string
  // per token.
  Result<std::vector<Encoding>> encode_batch_ids(std::span<const std::string_view> texts,
                                                 bool add_special_tokens) const;

  // Prepares `prefix` for encode_batch_ids_after. The prefix is cut before its trailing spaces
  // and the part before the cut is encoded once, when nothing a text can hold makes the ids of
  // the whole differ from the two parts' ids one after the other: the normalizer rewrites
  // characters one by one (Replace of one character), the pre-tokenizer cuts only at one
  // character, the model is BPE whose merges concatenate (so a merge across the cut would need
  // a vocabulary token holding it, and none does), every character at the cut is a token, and
  // no added token runs across the cut or strips its neighbours. Otherwise every text is
  // encoded whole. The scan of the vocabulary costs a few milliseconds.
  PreparedPrefix prepare_prefix(std::string_view prefix) const;
  // encode_batch_ids of the prefix followed by each text, the same ids and masks.
  Result<std::vector<Encoding>> encode_batch_ids_after(const PreparedPrefix& prefix,
                                                       std::span<const std::string_view> texts,
                                                       bool add_special_tokens) const;

  // Ids back to text through the decoder; special added tokens are dropped when asked, and ids
  // that name no token always are (models pad their vocabulary). Bytes that do not form UTF-8
  // come out as U+FFFD. Errors: a pattern search that failed (as for encode), a text grown past
  // the bound (see above).
  Result<std::string> decode(std::span<const uint32_t> ids, bool skip_special_tokens) const;

  // The id of a token of the vocabulary or of the added tokens, and the reverse.
  std::optional<uint32_t> token_to_id(std::string_view token) const;
  std::optional<std::string> id_to_token(uint32_t id) const;
  // One more than the largest id in use.
  size_t vocab_size() const;

  struct Impl;

 private:
  explicit Tokenizer(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  // Loading: the whole file read (JSON errors first), then judged and built.
  struct Document;
  static Result<Document> read_document(std::string_view text);
  static Result<Tokenizer> build(Document document);
  Result<Encoding> encode_one(std::string_view text, bool add_special_tokens,
                              bool with_tokens) const;
  Result<std::vector<Encoding>> encode_views(std::span<const std::string_view> texts,
                                             bool add_special_tokens, bool with_tokens) const;
  void pad(std::vector<Encoding>& batch, bool with_tokens) const;

  std::shared_ptr<const Impl> impl_;
  std::optional<Truncation> truncation_;
  std::optional<Padding> padding_;
};

}  // namespace vesk::tokenizer
