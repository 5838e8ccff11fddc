// Loading of tokenizer.json files and the encoding and decoding pipelines.
#include "tokenizer/tokenizer.h"

#include <unordered_map>
#include <unordered_set>

#include "base/fs.h"
#include "base/json.h"
#include "base/utf8.h"
#include "tokenizer/components.h"

namespace vesk::tokenizer {

using namespace detail;

// The stages and lookup tables that build() fills in and the const methods then read. A null
// normalizer, pre_tokenizer, post_processor or decoder means that the file has no such section;
// the model is always set.
struct Tokenizer::Impl {
  std::unique_ptr<Normalizer> normalizer;
  std::unique_ptr<PreTokenizer> pre_tokenizer;
  std::unique_ptr<Model> model;
  std::unique_ptr<PostProcessor> post_processor;
  std::unique_ptr<Decoder> decoder;
  // The matchers, the two maps and Segment::added refer to entries by index, so entries must not
  // be moved or removed once the tables are filled.
  std::vector<AddedToken> added;
  TokenMatcher raw_matcher;         // tokens matched in the text as given
  TokenMatcher normalized_matcher;  // tokens matched after normalization
  // If two added tokens share an id, the later one owns the entry here, while both stay reachable
  // by content.
  std::unordered_map<uint32_t, size_t> added_by_id;
  std::unordered_map<std::string, size_t> added_by_content;
  // Holds each special token's content and its normalized text, because decode compares against
  // the text that it would write out.
  std::unordered_set<std::string> special_contents;
  std::vector<SpecialPiece> before, after;  // what the post-processor adds around a text
  // One more than the highest id among the added tokens, or the model's own size if that is
  // larger.
  size_t vocab_size = 0;
};

namespace {

Result<AddedToken> read_added(const Value& v) {
  if (!v.is_object()) return Err("added_tokens: expected objects");
  AddedToken t;
  // The default lies above UINT32_MAX, so a missing id fails the range check below instead of
  // passing as a real id.
  auto id = get_u64(v, "id", UINT64_MAX);
  auto content = get_string(v, "content");
  if (!id || *id > UINT32_MAX) return Err("added_tokens: invalid id");
  if (!content) return Err("added_tokens: " + content.error());
  t.id = static_cast<uint32_t>(*id);
  t.content = *content;
  auto special = get_bool(v, "special", false);
  auto normalized = get_bool(v, "normalized", !*special);
  auto lstrip = get_bool(v, "lstrip", false);
  auto rstrip = get_bool(v, "rstrip", false);
  auto single = get_bool(v, "single_word", false);
  for (const auto* r : {&special, &normalized, &lstrip, &rstrip, &single})
    if (!*r) return Err("added_tokens: " + r->error());
  t.special = *special;
  t.normalized = *normalized;
  t.lstrip = *lstrip;
  t.rstrip = *rstrip;
  t.single_word = *single;
  return t;
}

Result<Side> read_side(const Value& section, std::string_view what) {
  auto d = get_opt_string(section, "direction");
  if (!d) return Err(std::string(what) + ": " + d.error());
  // A missing direction means Right. The outer star opens the result, the inner one the optional
  // string.
  if (!*d || **d == "Right") return Side::Right;
  if (**d == "Left") return Side::Left;
  return Err("unsupported " + std::string(what) + " direction: " + **d);
}

// The most bytes a text of `size` bytes may grow to in normalization or decoding.
size_t growth_bound(size_t size) { return kMaxNormalizedGrowth * size + kNormalizedSlack; }

// Normalizes with the bound on growth.
Status normalize(const Normalizer& n, std::string& s, SearchBudget& budget) {
  // Taken before the call, because normalizing changes s in place.
  const size_t max_bytes = growth_bound(s.size());
  if (auto st = n.normalize(s, max_bytes, budget); !st) return st;
  // The length is tested again here, so the bound holds whatever checks the normalizer makes
  // itself.
  if (s.size() > max_bytes) return Err(too_long(max_bytes));
  return {};
}

// A missing or null section gives an empty optional, which is a valid answer meaning no truncation
// and not an error.
Result<std::optional<Truncation>> read_truncation(const Value* v) {
  if (!v || v->is_null()) return std::optional<Truncation>();
  if (!v->is_object()) return Err("truncation: expected an object");
  Truncation t;
  auto max = get_u64(*v, "max_length", 512);
  auto stride = get_u64(*v, "stride", 0);
  auto side = read_side(*v, "truncation");
  if (!max || !stride) return Err("truncation: invalid field");
  if (!side) return Err(side.error());
  if (*stride != 0) return Err("unsupported truncation stride: " + std::to_string(*stride));
  auto strategy = get_opt_string(*v, "strategy");
  if (!strategy) return Err("truncation: " + strategy.error());
  // The three names are accepted but not stored: they differ in how a pair of texts is shortened,
  // and here there is one text.
  if (*strategy && **strategy != "LongestFirst" && **strategy != "OnlyFirst" &&
      **strategy != "OnlySecond")
    return Err("unsupported truncation strategy: " + **strategy);
  t.max_length = *max;
  t.direction = *side;
  return std::optional<Truncation>(t);
}

Result<std::optional<Padding>> read_padding(const Value* v) {
  if (!v || v->is_null()) return std::optional<Padding>();
  if (!v->is_object()) return Err("padding: expected an object");
  Padding p;
  // A missing strategy and "BatchLongest" both leave fixed_length unset, and pad() then takes the
  // longest encoding of the batch as its target.
  const Value* strategy = v->find("strategy");
  if (strategy && strategy->is_object()) {
    const Value* fixed = strategy->find("Fixed");
    if (!fixed || fixed->kind() != Value::Kind::U64) return Err("padding: invalid strategy");
    // Each encoding is grown to this length, so a huge number in the file would otherwise turn
    // into a huge allocation.
    if (fixed->as_u64() > kMaxDeclaredLength)
      return Err("padding: fixed length too large: " + std::to_string(fixed->as_u64()) +
                 " (at most " + std::to_string(kMaxDeclaredLength) + ")");
    p.fixed_length = fixed->as_u64();
  } else if (strategy && !(strategy->is_string() && strategy->as_string() == "BatchLongest")) {
    return Err("padding: invalid strategy");
  }
  auto multiple = get_u64(*v, "pad_to_multiple_of", 0);
  auto id = get_u64(*v, "pad_id", 0);
  auto token = get_opt_string(*v, "pad_token");
  auto side = read_side(*v, "padding");
  if (!multiple || !id || !token || *id > UINT32_MAX) return Err("padding: invalid field");
  if (!side) return Err(side.error());
  // Bounded for the same reason: pad() rounds up to this multiple, so even a one-token text would
  // grow to its full size.
  if (*multiple > kMaxDeclaredLength)
    return Err("padding: pad_to_multiple_of too large: " + std::to_string(*multiple) +
               " (at most " + std::to_string(kMaxDeclaredLength) + ")");
  p.pad_to_multiple_of = *multiple;
  p.pad_id = static_cast<uint32_t>(*id);
  // Without a pad_token the default of Padding stands.
  if (*token) p.pad_token = **token;
  p.direction = *side;
  return std::optional<Padding>(p);
}

}  // namespace

// A tokenizer.json file as read: its top-level members, the model section apart.
struct Tokenizer::Document {
  json::Object members;  // all but "model"
  ModelSection model;
  bool has_model = false;
};

// Reads the whole document before any of it is judged, so that a JSON error anywhere is the
// error given. The model section goes into flat tables on the way.
Result<Tokenizer::Document> Tokenizer::read_document(std::string_view text) {
  // The whole file is text, as the reference library reads it: bytes that are not UTF-8
  // anywhere (a token's text above all) refuse it.
  if (!utf8::is_valid(text)) return Err("stream did not contain valid UTF-8");
  Document doc;
  // Remembered and not reported at once: a top-level value of another kind is still read to its
  // end, so that a syntax error in it wins.
  bool is_object = false;
  auto read = json::parse_document(text, [&](json::Reader& reader) -> json::ReadStatus {
    if (reader.peek_value() != '{') {
      Value other;
      return reader.read_value(other);
    }
    is_object = true;
    return reader.read_map([&](json::Reader& r, std::string& key) -> json::ReadStatus {
      if (key == "model") {
        doc.has_model = true;
        return read_model_section(r, doc.model);
      }
      Value v;
      if (auto st = r.read_value(v); !st) return st;
      // When a key is repeated, the last value replaces the earlier ones.
      doc.members.insert_or_assign(std::move(key), std::move(v));
      return {};
    });
  });
  // The parse error goes first. is_object also stays false when parsing fails before the opening
  // brace, and the message about the object would then hide the real cause.
  if (!read) return Err(read.error());
  if (!is_object) return Err("expected a tokenizer object");
  return doc;
}

Result<Tokenizer> Tokenizer::from_file(const std::string& path) {
  auto text = read_large_file(path, kMaxCacheDocumentBytes);
  if (!text) return Err(text.error());
  auto doc = read_document(text->view());
  if (!doc) return Err(doc.error());
  text->release();  // the tables are built without the text
  return build(std::move(*doc));
}

Result<Tokenizer> Tokenizer::from_json(std::string_view text) {
  auto doc = read_document(text);
  if (!doc) return Err(doc.error());
  return build(std::move(*doc));
}

// Builds the stages in an order that later steps need: the model before the added tokens, which
// ask it for ids; the normalizer before the added tokens' texts; and the post-processor before
// truncation, whose check counts the special tokens.
Result<Tokenizer> Tokenizer::build(Document document) {
  const json::Object& doc = document.members;
  ModelSection& model = document.model;
  const bool has_model = document.has_model;
  auto impl = std::make_shared<Impl>();

  // Treats a member that is absent and one that is null alike, as a stage that is not there.
  auto section = [&](std::string_view key) -> const Value* {
    auto it = doc.find(key);
    return it != doc.end() && !it->second.is_null() ? &it->second : nullptr;
  };
  if (!has_model || model.fields.is_null()) return Err("missing model");
  // The model section is moved from here and must not be read again.
  auto m = make_model(std::move(model));
  if (!m) return Err(m.error());
  impl->model = std::move(*m);
  if (const Value* v = section("normalizer")) {
    auto n = make_normalizer(*v);
    if (!n) return Err(n.error());
    impl->normalizer = std::move(*n);
  }
  if (const Value* v = section("pre_tokenizer")) {
    auto p = make_pre_tokenizer(*v);
    if (!p) return Err(p.error());
    impl->pre_tokenizer = std::move(*p);
  }
  if (const Value* v = section("post_processor")) {
    auto p = make_post_processor(*v);
    if (!p) return Err(p.error());
    impl->post_processor = std::move(*p);
    // The special tokens do not depend on the text, so the processor runs once, on empty lists,
    // and finish() reuses the result for each text.
    if (auto st = impl->post_processor->single(impl->before, impl->after); !st)
      return Err(st.error());
  }
  if (const Value* v = section("decoder")) {
    auto d = make_decoder(*v);
    if (!d) return Err(d.error());
    impl->decoder = std::move(*d);
  }
  impl->vocab_size = impl->model->vocab_size();
  if (const Value* v = section("added_tokens")) {
    if (!v->is_array()) return Err("added_tokens: expected a list");
    for (const Value& item : v->as_array()) {
      auto t = read_added(item);
      if (!t) return Err(t.error());
      // An entry without text is passed over without an error, so indexes in added may differ from
      // positions in the file.
      if (t->content.empty()) continue;
      // A token the model already knows keeps the model's id.
      if (auto id = impl->model->token_to_id(t->content)) t->id = *id;
      // The first entry for a content wins; a later one is ignored together with its flags.
      if (impl->added_by_content.count(t->content)) continue;
      size_t index = impl->added.size();
      impl->added_by_content[t->content] = index;
      impl->added_by_id[t->id] = index;
      if (t->special) impl->special_contents.insert(t->content);
      // Ids may leave gaps: a model of 100 tokens with an added id of 120 gives 121. Widening
      // before the addition keeps the highest 32-bit id from wrapping to 0.
      impl->vocab_size = std::max<size_t>(impl->vocab_size, size_t{t->id} + 1);
      impl->added.push_back(std::move(*t));
    }
  }
  // Fills the matchers once the list is complete. The number given to a matcher is the index in
  // added, not the token id, and content_ids turns it into the id.
  for (size_t i = 0; i < impl->added.size(); ++i) {
    AddedToken& t = impl->added[i];
    t.text = t.content;
    // Tokens that are not normalized are looked for in the input as given. The others are put
    // through the same normalizer as the text, since they have to match its output.
    if (!t.normalized) {
      impl->raw_matcher.add(t.content, static_cast<uint32_t>(i));
    } else {
      // Each added token has a budget of its own, so a costly one does not use up the allowance of
      // the next.
      SearchBudget budget;
      if (impl->normalizer)
        if (auto st = normalize(*impl->normalizer, t.text, budget); !st) return Err(st.error());
      impl->normalized_matcher.add(t.text, static_cast<uint32_t>(i));
    }
    // The content was added above; the text can differ from it after normalization.
    if (t.special) impl->special_contents.insert(t.text);
  }
  auto truncation = read_truncation(section("truncation"));
  if (!truncation) return Err(truncation.error());
  auto padding = read_padding(section("padding"));
  if (!padding) return Err(padding.error());

  Tokenizer tok(std::move(impl));
  // Goes through the setter because the limit has to be checked against the special tokens, which
  // are known by now. Padding needs no such check and is stored directly.
  auto st = tok.set_truncation(*truncation);
  if (!st) return Err(st.error());
  tok.padding_ = *padding;
  return tok;
}

// The limit has to exceed the number of special tokens: with two of them a max_length of 2 is
// refused, and 3 leaves room for one content token. An empty optional turns truncation off, and a
// refused value leaves the former setting in place.
Status Tokenizer::set_truncation(std::optional<Truncation> t) {
  if (t) {
    size_t added = impl_->before.size() + impl_->after.size();
    if (t->max_length <= added)
      return Err("tokenizer stride set to 0, which is greater than or equal to its effective max "
                 "length of 0 (= " + std::to_string(t->max_length) + " original max length - " +
                 std::to_string(added) + " added special tokens)");
  }
  truncation_ = t;
  return {};
}

namespace {

// The ids (and, when asked, the token texts) of a text's content: added tokens, normalizer,
// pre-tokenizer and model, appended to `enc`.
Status content_ids(const Tokenizer::Impl& im, std::string_view input, bool with_tokens,
                   Encoding& enc) {
  // Holds the repaired text when the input is not valid UTF-8. input then views this string, so it
  // must live as long as the function uses input.
  std::string owned;
  if (!utf8::is_valid(input)) {
    owned = utf8::lossy(input);
    input = owned;
  }
  // One budget serves all normalizer and pre-tokenizer searches of this text, so that many small
  // segments share a single allowance.
  SearchBudget budget;
  std::vector<Segment> raw, segments;
  // Added tokens are taken out in two rounds: first those matched in the raw text, which the
  // normalizer must not touch, then, in each normalized remainder, those matched after
  // normalization.
  split_on_added(input, im.raw_matcher, im.added, raw);
  for (Segment& s : raw) {
    if (s.added) {
      segments.push_back(std::move(s));
      continue;
    }
    // The growth bound is worked out for each segment from its own size, not for the text as a
    // whole.
    if (im.normalizer)
      if (auto st = normalize(*im.normalizer, s.text, budget); !st) return Err(st.error());
    split_on_added(s.text, im.normalized_matcher, im.added, segments);
  }

  std::vector<std::string> pieces;
  for (const Segment& s : segments) {
    // An added token goes straight to its id; neither the pre-tokenizer nor the model sees it.
    if (s.added) {
      enc.ids.push_back(im.added[*s.added].id);
      if (with_tokens) enc.tokens.push_back(s.text);
      continue;
    }
    // Each segment is pre-tokenized by itself, so no piece reaches across an added token.
    pieces.assign(1, s.text);
    if (im.pre_tokenizer)
      if (auto st = im.pre_tokenizer->pre_tokenize(pieces, budget); !st) return Err(st.error());
    for (const std::string& p : pieces) {
      // The model appends to the ids, so this marks where the new ones begin and their texts can
      // be looked up in the same order.
      size_t first = enc.ids.size();
      auto st = im.model->tokenize(p, enc.ids);
      if (!st) return Err(st.error());
      if (!with_tokens) continue;
      for (size_t k = first; k < enc.ids.size(); ++k) {
        // An id without a text still gets an empty entry, which keeps tokens and ids equally long.
        enc.tokens.emplace_back(im.model->id_to_token(enc.ids[k]).value_or(std::string_view()));
      }
    }
  }
  return {};
}

// Truncation, the post-processor's special tokens and the masks around content ids.
void finish(const Tokenizer::Impl& im, const std::optional<Truncation>& truncation,
            bool add_special_tokens, bool with_tokens, Encoding& enc) {
  // Truncation comes before the special tokens are added, so they are never cut off. With a
  // max_length of 8 and two special tokens, up to six content ids stay; when they are not asked
  // for, all eight places go to content.
  if (truncation) {
    size_t added = add_special_tokens ? im.before.size() + im.after.size() : 0;
    // set_truncation keeps the limit above the special tokens' count.
    size_t limit = truncation->max_length > added ? truncation->max_length - added : 0;
    if (enc.ids.size() > limit) {
      // Right drops ids from the end of the text, and the other side drops them from its
      // beginning.
      if (truncation->direction == Side::Right) {
        enc.ids.resize(limit);
        if (with_tokens) enc.tokens.resize(limit);
      } else {
        auto cut = static_cast<ptrdiff_t>(enc.ids.size() - limit);
        enc.ids.erase(enc.ids.begin(), enc.ids.begin() + cut);
        if (with_tokens) enc.tokens.erase(enc.tokens.begin(), enc.tokens.begin() + cut);
      }
    }
  }
  // Content ids get 0 even where an added token marked special was found in the input; the mask
  // marks what is put around the text.
  enc.special_tokens_mask.assign(enc.ids.size(), 0);
  if (add_special_tokens && (!im.before.empty() || !im.after.empty())) {
    // A new list is built so that the content is copied once; inserting in front would move it for
    // each token.
    std::vector<uint32_t> ids;
    ids.reserve(enc.ids.size() + im.before.size() + im.after.size());
    for (const auto& p : im.before) ids.push_back(p.id);
    ids.insert(ids.end(), enc.ids.begin(), enc.ids.end());
    for (const auto& p : im.after) ids.push_back(p.id);
    if (with_tokens) {
      std::vector<std::string> tokens;
      tokens.reserve(ids.size());
      for (const auto& p : im.before) tokens.push_back(p.token);
      for (auto& t : enc.tokens) tokens.push_back(std::move(t));
      for (const auto& p : im.after) tokens.push_back(p.token);
      enc.tokens = std::move(tokens);
    }
    enc.special_tokens_mask.insert(enc.special_tokens_mask.begin(), im.before.size(), 1);
    enc.special_tokens_mask.insert(enc.special_tokens_mask.end(), im.after.size(), 1);
    enc.ids = std::move(ids);
  }
  // Set last, so that it has the final length, special tokens included.
  enc.attention_mask.assign(enc.ids.size(), 1);
}

// Whether `s` ends with `suffix` / starts with `prefix`.
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// Whether a token's text can hold the cut between `stem` and a text that starts with `tail`:
// some non-empty part of it before the cut ends `stem`, and the rest, not empty, starts with
// `tail` or is the start of `tail`.
bool spans_cut(std::string_view token, std::string_view stem, std::string_view tail) {
  // With stem "ab" and tail " ", the token "b c" spans the cut: at k = 1 the rest " c" starts with
  // the tail and "b" ends the stem. The tail must not be empty, since its first byte is read.
  for (size_t k = 1; k < token.size(); ++k) {
    if (token[k] != tail.front()) continue;
    const std::string_view after = token.substr(k);
    // Covers tokens that run past the tail and tokens that stop inside it: with a tail of two
    // spaces, "b " ends after the first.
    if (!(after.starts_with(tail) || tail.starts_with(after))) continue;
    if (ends_with(stem, token.substr(0, k))) return true;
  }
  return false;
}

// The reason a cut between `stem` and `tail` + text may change ids, or nothing when it cannot
// (see prepare_prefix in tokenizer.h).
std::optional<std::string> cut_hazard(const Tokenizer::Impl& im, std::string_view stem,
                                      std::string_view tail) {
  // The plain property tests come first and the walk over the whole vocabulary last. Whatever the
  // reason, the answer just makes prepare_prefix give up the shortcut.
  if (im.normalizer && !im.normalizer->char_local()) return "normalizer";
  if (im.pre_tokenizer && !im.pre_tokenizer->cuts_at_one_char()) return "pre-tokenizer";
  if (!im.model->merges_by_concatenation()) return "model";
  std::string norm_stem(stem), norm_tail(tail);
  if (im.normalizer) {
    // Within the growth bound with no slack: the whole text then stays within its own bound
    // wherever the text after the cut does.
    SearchBudget budget;
    if (!im.normalizer->normalize(norm_stem, kMaxNormalizedGrowth * stem.size(), budget) ||
        norm_stem.size() > kMaxNormalizedGrowth * stem.size()) {
      return "prefix grows in normalization";
    }
    if (!normalize(*im.normalizer, norm_tail, budget)) return "tail";
  }
  // Normalization may leave nothing of a part, and spans_cut needs a tail with at least one byte.
  if (norm_stem.empty() || norm_tail.empty()) return "empty part";
  // Every character at the cut is a token of its own to start with: no byte fallback or
  // unknown token there.
  bool all_known = true;
  uni::for_each_char(norm_stem, [&](char32_t, size_t at, size_t len) {
    all_known = all_known && im.model->token_to_id(norm_stem.substr(at, len)).has_value();
  });
  // On the tail's side the first character is enough, as it is the one that touches the cut.
  if (!all_known || !im.model->token_to_id(norm_tail.substr(0, utf8::decode(norm_tail, 0).len))) {
    return "character without a token";
  }
  // Added tokens: none strips or checks its neighbours, and none runs across the cut, in the
  // text as given or normalized.
  for (const AddedToken& t : im.added) {
    // Such a token may look at or take in the text beside it, so its match could change when the
    // two sides are encoded apart.
    if (t.lstrip || t.rstrip || t.single_word) return "added token with neighbour rules";
    // Both forms of the token are tried against both forms of the cut, because raw tokens are
    // matched before normalization and the others after it.
    for (std::string_view c : {std::string_view(t.content), std::string_view(t.text)}) {
      if (spans_cut(c, stem, tail) || spans_cut(c, norm_stem, norm_tail)) {
        return "added token across the cut";
      }
    }
  }
  // A merge across the cut joins a token ending the stem with one starting the rest; its
  // result, the two texts one after the other, is itself a token of the vocabulary.
  for (size_t id = 0; id < im.model->vocab_size(); ++id) {
    const std::optional<std::string_view> t = im.model->id_to_token(static_cast<uint32_t>(id));
    if (t && spans_cut(*t, norm_stem, norm_tail)) return "token across the cut";
  }
  return std::nullopt;
}

}  // namespace

// Encodes one text without padding, because the target length may depend on the rest of the batch;
// callers pad afterwards.
Result<Encoding> Tokenizer::encode_one(std::string_view input, bool add_special_tokens,
                                      bool with_tokens) const {
  Encoding enc;
  if (auto st = content_ids(*impl_, input, with_tokens, enc); !st) return Err(st.error());
  finish(*impl_, truncation_, add_special_tokens, with_tokens, enc);
  return enc;
}

// Encodes the part of a prefix before its trailing spaces, for reuse with many texts. "query: "
// gives the stem "query:" of 6 bytes and leaves the space to each text. An unsuitable prefix is
// not an error: joinable stays false and the prefix is encoded anew with each text.
PreparedPrefix Tokenizer::prepare_prefix(std::string_view prefix) const {
  PreparedPrefix out;
  out.text = std::string(prefix);
  if (!utf8::is_valid(prefix)) return out;
  size_t stem = prefix.size();
  while (stem > 0 && prefix[stem - 1] == ' ') --stem;
  // No trailing space means no place to cut, and a prefix of spaces alone has no stem to encode.
  if (stem == 0 || stem == prefix.size()) return out;
  if (cut_hazard(*impl_, prefix.substr(0, stem), prefix.substr(stem))) return out;
  Encoding enc;
  // A failure is not reported here. It turns up when the full text is encoded.
  if (!content_ids(*impl_, prefix.substr(0, stem), /*with_tokens=*/false, enc)) return out;
  // These three are set together, after all the checks, so stem_ids is valid whenever joinable is
  // true.
  out.stem_bytes = stem;
  out.stem_ids = std::move(enc.ids);
  out.joinable = true;
  return out;
}

// Aims at the ids that prefix.text followed by each text would give as a whole, but tokenizes the
// stem just once when the prefix is joinable. A text that fails both ways fails the batch.
Result<std::vector<Encoding>> Tokenizer::encode_batch_ids_after(
    const PreparedPrefix& prefix, std::span<const std::string_view> texts,
    bool add_special_tokens) const {
  std::vector<Encoding> out;
  out.reserve(texts.size());
  std::string joined;
  for (std::string_view t : texts) {
    Encoding enc;
    Status st;
    if (prefix.joinable) {
      // A copy, since the next text needs the stem's ids again; content_ids appends the remaining
      // ids behind them.
      enc.ids = prefix.stem_ids;
      // Takes the prefix from stem_bytes to its end, that is, its trailing spaces, which must be
      // tokenized together with the text.
      joined.assign(prefix.text, prefix.stem_bytes);
      joined += t;
      st = content_ids(*impl_, joined, /*with_tokens=*/false, enc);
    }
    if (!prefix.joinable || !st) {
      // The text after the cut failed on its own (a normalization bound): the whole text
      // decides.
      enc = Encoding{};
      // enc was reset first because it may hold the stem's ids and part of the failed attempt, and
      // the whole text would be appended to them.
      joined.assign(prefix.text);
      joined += t;
      st = content_ids(*impl_, joined, /*with_tokens=*/false, enc);
    }
    if (!st) return Err(st.error());
    // Runs on the joined ids, so truncation counts the stem as well.
    finish(*impl_, truncation_, add_special_tokens, /*with_tokens=*/false, enc);
    out.push_back(std::move(enc));
  }
  pad(out, /*with_tokens=*/false);
  return out;
}

// Brings a batch to one target length, either the fixed length or that of its longest encoding,
// rounded up to the multiple when one is set. It must run after finish(), whose masks it extends.
void Tokenizer::pad(std::vector<Encoding>& batch, bool with_tokens) const {
  if (!padding_ || batch.empty()) return;
  size_t target = 0;
  if (padding_->fixed_length) {
    target = *padding_->fixed_length;
  } else {
    for (const auto& e : batch) target = std::max(target, e.ids.size());
  }
  size_t m = padding_->pad_to_multiple_of;
  // A target of 10 with a multiple of 8 becomes 16; a target of 16 stays. The test for zero also
  // avoids a division by zero.
  if (m > 0 && target % m) target += m - target % m;
  for (Encoding& e : batch) {
    // Encodings longer than a fixed length stay as they are; padding does not shorten them.
    if (e.ids.size() >= target) continue;
    size_t n = target - e.ids.size();
    // All lists grow on the same side by the same count, so that entry i still describes id i in
    // each of them.
    auto grow = [&](auto& v, const auto& value) {
      if (padding_->direction == Side::Right) v.insert(v.end(), n, value);
      else v.insert(v.begin(), n, value);
    };
    grow(e.ids, padding_->pad_id);
    if (with_tokens) grow(e.tokens, padding_->pad_token);
    // Padding is marked as not to be attended to and as special, the opposite of content in both
    // masks.
    grow(e.attention_mask, 0u);
    grow(e.special_tokens_mask, 1u);
  }
}

// Pads as a batch of one, so the result grows only for a fixed length or a multiple.
Result<Encoding> Tokenizer::encode(std::string_view text, bool add_special_tokens) const {
  auto e = encode_one(text, add_special_tokens, /*with_tokens=*/true);
  if (!e) return e;
  std::vector<Encoding> one;
  one.push_back(std::move(*e));
  pad(one, /*with_tokens=*/true);
  return std::move(one.front());
}

Result<std::vector<Encoding>> Tokenizer::encode_batch(std::span<const std::string_view> texts,
                                                      bool add_special_tokens) const {
  return encode_views(texts, add_special_tokens, /*with_tokens=*/true);
}

Result<std::vector<Encoding>> Tokenizer::encode_batch_ids(std::span<const std::string_view> texts,
                                                          bool add_special_tokens) const {
  return encode_views(texts, add_special_tokens, /*with_tokens=*/false);
}

// The common path of the batch calls. The first text that fails makes the whole call fail, and
// padding waits until all lengths are known.
Result<std::vector<Encoding>> Tokenizer::encode_views(std::span<const std::string_view> texts,
                                                      bool add_special_tokens,
                                                      bool with_tokens) const {
  std::vector<Encoding> out;
  out.reserve(texts.size());
  for (std::string_view t : texts) {
    auto e = encode_one(t, add_special_tokens, with_tokens);
    if (!e) return Err(e.error());
    out.push_back(std::move(*e));
  }
  pad(out, with_tokens);
  return out;
}

Result<std::vector<Encoding>> Tokenizer::encode_batch(std::span<const std::string> texts,
                                                      bool add_special_tokens) const {
  // The views borrow from the caller's strings, which stay alive for the length of this call.
  std::vector<std::string_view> views(texts.begin(), texts.end());
  return encode_batch(std::span<const std::string_view>(views), add_special_tokens);
}

// Looks up the text of each id, leaves out the unwanted ones, and then has the decoder join the
// rest. Without a decoder the texts are joined by single spaces, so "a" and "b" give "a b".
Result<std::string> Tokenizer::decode(std::span<const uint32_t> ids, bool skip_special_tokens) const {
  const Impl& im = *impl_;
  std::vector<std::string> tokens;
  tokens.reserve(ids.size());
  size_t size = 0;
  for (uint32_t id : ids) {
    std::optional<std::string_view> t;
    // Added tokens are asked before the model, so an added token decides the text where both know
    // the id.
    if (auto it = im.added_by_id.find(id); it != im.added_by_id.end()) t = im.added[it->second].text;
    else t = im.model->id_to_token(id);
    // An id that names no token is left out (models pad their vocabulary past the last token).
    if (!t) continue;
    // The test is by text and not by id, so another id with the same text as a special token is
    // skipped as well.
    if (skip_special_tokens && im.special_contents.count(std::string(*t))) continue;
    tokens.emplace_back(*t);
    size += t->size();
  }
  if (!im.decoder) {
    std::string out;
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (i) out += ' ';
      out += tokens[i];
    }
    return out;
  }
  // The bound grows with the bytes of the tokens that were kept, so skipped ones do not widen it.
  const size_t max_bytes = growth_bound(size);
  SearchBudget budget;
  // The decoder rewrites the token list in place, and what it leaves is joined without separators.
  if (auto st = im.decoder->decode_chain(tokens, max_bytes, budget); !st) return Err(st.error());
  std::string out;
  for (const auto& t : tokens) {
    // Comparing with the room that is left avoids an overflowing sum. The subtraction cannot wrap,
    // because out never gets past max_bytes.
    if (t.size() > max_bytes - out.size()) return Err(decoded_too_long(max_bytes));
    out += t;
  }
  return out;
}

// Added tokens are found by their content as written in the file, before normalization.
std::optional<uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  if (auto it = impl_->added_by_content.find(std::string(token)); it != impl_->added_by_content.end())
    return impl_->added[it->second].id;
  return impl_->model->token_to_id(token);
}

// Returns an added token's normalized text, so looking the result up again with token_to_id may
// fail when normalization changed it.
std::optional<std::string> Tokenizer::id_to_token(uint32_t id) const {
  if (auto it = impl_->added_by_id.find(id); it != impl_->added_by_id.end())
    return impl_->added[it->second].text;
  if (auto t = impl_->model->id_to_token(id)) return std::string(*t);
  return std::nullopt;
}

// Includes the added tokens and any gaps between ids, so not every id below this number need have
// a text.
size_t Tokenizer::vocab_size() const { return impl_->vocab_size; }

}  // namespace vesk::tokenizer
