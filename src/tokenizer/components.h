// Internal: the pipeline stages of a tokenizer and their construction from the JSON sections
// of a tokenizer.json file. Each family lives in its own source file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/page_array.h"
#include "base/result.h"
#include "base/utf8.h"
#include "tokenizer/tokenizer.h"

namespace vesk::tokenizer::detail {

using json::Value;

// ---------------------------------------------------------------------------------------------
// Patterns (Oniguruma, Ruby syntax, UTF-8): regexes and literal strings.

// The work that the pattern searches made for one text (an encoding, a decoding) may do.
// Oniguruma backtracks: a pattern such as `(?:a|a){22}\b` makes it try millions of paths at
// every position of a text. The budget counts the engine's retries (its steps back to an
// untried alternative): the searches of one text may spend kSearchRetryBase of them plus
// kSearchRetriesPerByte for each byte they search, and a search that needs more fails with the
// engine's "retry-limit-in-search over". The engine tells no count, so a search is asked to stop
// at a small limit first and at eight times the last one each time it reaches it, and spends
// every limit it was given: an upper bound of the work done, at most about nine times the real
// retries (real patterns spend under a hundred per byte that way). One per text; not
// thread-safe.
class SearchBudget {
 public:
  SearchBudget();
  ~SearchBudget();
  SearchBudget(const SearchBudget&) = delete;
  SearchBudget& operator=(const SearchBudget&) = delete;

  // Retries spent so far, for measurements.
  uint64_t spent() const { return spent_; }

 private:
  friend class Pattern;
  uint64_t left_;
  uint64_t spent_ = 0;
  void* param_ = nullptr;  // OnigMatchParam, made at the first search
};

class Pattern {
 public:
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  static Result<std::shared_ptr<const Pattern>> regex(std::string_view pattern);
  static Result<std::shared_ptr<const Pattern>> literal(std::string_view text);
  // A section of the form {"String": "..."} or {"Regex": "..."}.
  static Result<std::shared_ptr<const Pattern>> from_json(const Value& v);

  // The text cut into consecutive ranges, each flagged as a match or not. Empty text gives one
  // empty non-match. Matches do not overlap; after an empty match the search moves on by one
  // character. A search the engine gives up on (a pattern that backtracks past Oniguruma's
  // retry limit on this text) is an error naming the pattern and the engine's reason, never
  // taken for the end of the matches.
  struct Piece {
    size_t begin, end;
    bool match;
  };
  // The searches draw on `budget`, which this text adds its share to (see SearchBudget).
  Result<std::vector<Piece>> split(std::string_view text, SearchBudget& budget) const;
  // Every match replaced by `content`; errors as for split, and a result that would be longer
  // than `max_bytes` fails with `too_long` before it is built.
  Result<std::string> replace(std::string_view text, std::string_view content,
                              SearchBudget& budget, size_t max_bytes,
                              std::string_view too_long) const;
  // The text of a literal pattern; empty for a regex.
  std::string_view literal_text() const { return literal_; }

 private:
  Pattern() = default;
  void* re_ = nullptr;  // OnigRegex
  std::string source_;  // the regex as written, for messages
  // A non-empty literal is found with a plain substring search: the same matches, without the
  // regex engine.
  std::string literal_;
};

// ---------------------------------------------------------------------------------------------
// Unicode facts, as the reference library sees them.

namespace uni {
bool is_whitespace(char32_t c);   // White_Space
bool is_alphanumeric(char32_t c);  // Alphabetic or a number
// General categories as the BERT components see them (Unicode 8.0 tables, no Cn).
bool is_punctuation8(char32_t c);  // P*
bool is_other8(char32_t c);        // Cc Cf Co Cs
bool is_nonspacing_mark8(char32_t c);  // Mn
std::string nfc(std::string_view s);
std::string nfd(std::string_view s);
// Full lowercase mapping of each character on its own (no context rules).
std::string lowercase(std::string_view s);
// Calls f(code point, byte offset, byte length) for each character of valid UTF-8 (read with
// utf8::decode, so an invalid subpart is one U+FFFD).
template <class F>
void for_each_char(std::string_view s, F&& f);
}  // namespace uni

template <class F>
void uni::for_each_char(std::string_view s, F&& f) {
  size_t i = 0;
  while (i < s.size()) {
    const utf8::Decoded d = utf8::decode(s, i);
    f(d.cp, i, d.len);
    i += d.len;
  }
}

// ---------------------------------------------------------------------------------------------
// Stages

class Normalizer {
 public:
  virtual ~Normalizer() = default;
  // Errors: a pattern search that failed (see Pattern::split), or a text that grew longer than
  // `max_bytes` (too_long; a Replace stops before building more).
  virtual Status normalize(std::string& s, size_t max_bytes, SearchBudget& budget) const = 0;
  // Whether the stage rewrites each character on its own, whatever stands beside it, and grows
  // no text more than kMaxNormalizedGrowth times: a text normalized in two parts then gives
  // the two parts' results one after the other.
  virtual bool char_local() const { return false; }
};
Result<std::unique_ptr<Normalizer>> make_normalizer(const Value& v);
// "normalized text longer than {max_bytes} bytes"
std::string too_long(size_t max_bytes);

// Splits each piece of text further; empty pieces are dropped. Errors: a pattern search that
// failed (see Pattern::split).
class PreTokenizer {
 public:
  virtual ~PreTokenizer() = default;
  virtual Status pre_tokenize(std::vector<std::string>& pieces, SearchBudget& budget) const = 0;
  // Whether every cut depends only on one fixed character being there (a literal split on one
  // character): a text cut in two anywhere then gives the same pieces, except that a piece
  // running across the cut comes as its two halves.
  virtual bool cuts_at_one_char() const { return false; }
};
Result<std::unique_ptr<PreTokenizer>> make_pre_tokenizer(const Value& v);

class Model {
 public:
  virtual ~Model() = default;
  // Appends the ids of one pre-tokenized word.
  virtual Status tokenize(std::string_view word, std::vector<uint32_t>& ids) const = 0;
  virtual std::optional<uint32_t> token_to_id(std::string_view token) const = 0;
  // The token's text, valid as long as the model.
  virtual std::optional<std::string_view> id_to_token(uint32_t id) const = 0;
  virtual size_t vocab_size() const = 0;  // one more than the largest id
  // Whether the model is BPE whose merged token is always the text of its two parts one after
  // the other, and whose words are never looked up whole (no ignore_merges).
  virtual bool merges_by_concatenation() const { return false; }
};

// The model section of a file as read: its vocabulary and merges, by far the largest parts of a
// file, go straight into flat tables; every other member is kept in `fields`. Duplicate keys
// are kept as a JSON object keeps them (the last one wins).
struct ModelSection {
  // The section without "vocab" and "merges" when it is an object; otherwise the section as it is.
  Value fields;
  // How a "vocab" or "merges" member was given: absent (or null), as the expected container
  // (an object of ids, a list of merges), or as any other value.
  enum class Form { Absent, Null, Read, Other };
  Form vocab_form = Form::Absent;
  Form merges_form = Form::Absent;
  // Tokens in file order, their texts one after another in `vocab_bytes` (at most 4 GiB).
  struct VocabEntry {
    uint32_t offset, length;
    uint64_t id;
    bool unsigned_id;  // `id` holds the value; otherwise the value was no unsigned integer
  };
  PageArray<char> vocab_bytes;
  PageArray<VocabEntry> vocab;
  // Merges in order up to the first one that is not a pair of tokens (whose error message is
  // kept): `merge_count` records of the two tokens' lengths (as varints) and texts.
  PageArray<char> merge_bytes;
  size_t merge_count = 0;
  std::optional<std::string> invalid_merge;  // "invalid merge: ..." of merge number merge_count
};
// Reads a "model" section into `out`; errors are the JSON reader's.
json::ReadStatus read_model_section(json::Reader& r, ModelSection& out);
Result<std::unique_ptr<Model>> make_model(ModelSection section);

// A token the post-processor adds around a text.
struct SpecialPiece {
  uint32_t id;
  std::string token;
};
class PostProcessor {
 public:
  virtual ~PostProcessor() = default;
  // Appends the special tokens that go before and after a single text. Errors: more than
  // kMaxDeclaredLength of them in all.
  virtual Status single(std::vector<SpecialPiece>& before,
                        std::vector<SpecialPiece>& after) const = 0;
};
Result<std::unique_ptr<PostProcessor>> make_post_processor(const Value& v);

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Errors: a pattern search that failed (see Pattern::split), or tokens whose texts together
  // grew longer than `max_bytes` (decoded_too_long; a Replace stops before building more).
  virtual Status decode_chain(std::vector<std::string>& tokens, size_t max_bytes,
                              SearchBudget& budget) const = 0;
};
// "decoded text longer than {max_bytes} bytes"
std::string decoded_too_long(size_t max_bytes);
Result<std::unique_ptr<Decoder>> make_decoder(const Value& v);

// ---------------------------------------------------------------------------------------------
// Added tokens

struct AddedToken {
  uint32_t id = 0;
  std::string content;
  bool special = false;
  bool normalized = true;
  bool lstrip = false;
  bool rstrip = false;
  bool single_word = false;
  // How the token reads in encodings and decoded text: a token matched after normalization
  // reads as its normalized content.
  std::string text;
};

// Leftmost-longest matching of a set of strings (a byte trie).
class TokenMatcher {
 public:
  void add(std::string_view s, uint32_t index);
  bool empty() const { return nodes_.size() <= 1; }
  // The longest pattern that starts at `pos`: (length, index), or length 0.
  std::pair<size_t, uint32_t> longest_at(std::string_view text, size_t pos) const;

 private:
  struct Node {
    std::vector<std::pair<unsigned char, uint32_t>> next;  // sorted by byte
    int64_t index = -1;
  };
  std::vector<Node> nodes_{1};
};

// A piece of text during encoding: plain text, or an added token already recognised (then
// `text` is what it matched, stripped white space included).
struct Segment {
  std::string text;
  std::optional<uint32_t> added;  // index into the added-token table
};

// Splits `text` on the tokens of `matcher` (indices into `tokens`) with the lstrip, rstrip
// and single_word rules; appends the segments, empty ones left out.
void split_on_added(std::string_view text, const TokenMatcher& matcher,
                    const std::vector<AddedToken>& tokens, std::vector<Segment>& out);

// Shared field readers for the loaders: absent and null give the default.
Result<bool> get_bool(const Value& obj, std::string_view key, bool def);
Result<uint64_t> get_u64(const Value& obj, std::string_view key, uint64_t def);
Result<std::optional<std::string>> get_opt_string(const Value& obj, std::string_view key);
Result<std::string> get_string(const Value& obj, std::string_view key);
Result<std::string> type_of(const Value& obj, std::string_view stage);

}  // namespace vesk::tokenizer::detail
