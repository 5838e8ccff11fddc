// Pre-tokenizers: Sequence, Split, ByteLevel, BertPreTokenizer.
#include "tokenizer/byte_level.h"
#include "tokenizer/components.h"

namespace vesk::tokenizer::detail {

namespace {

// Says what becomes of the matches when a text is cut. For "a--b" split on "-", Removed gives a,
// b; Isolated gives a, -, -, b; MergedWithPrevious gives a-, -, b; MergedWithNext gives a, -, -b;
// Contiguous gives a, --, b.
enum class Behavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

// Byte offsets into the piece being split, with end excluded.
struct Range {
  size_t begin, end;
};

// Groups matched and unmatched ranges according to the behaviour; Removed drops matches.
std::vector<Range> apply_behavior(const std::vector<Pattern::Piece>& pieces, Behavior b) {
  std::vector<Range> out;
  // Whether the piece handled just before was a match. It starts false although there was no such
  // piece, so the cases that extend the last range also test that out is not empty.
  bool previous_match = false;
  switch (b) {
    case Behavior::Removed:
      for (const auto& p : pieces)
        if (!p.match) out.push_back({p.begin, p.end});
      break;
    case Behavior::Isolated:
      for (const auto& p : pieces) out.push_back({p.begin, p.end});
      break;
    case Behavior::MergedWithPrevious:
      for (const auto& p : pieces) {
        // Only the first match of a run joins the text before it; the next one finds
        // previous_match set and starts a range of its own. A match at the very start has nothing
        // to join and stands alone.
        if (p.match && !previous_match && !out.empty()) out.back().end = p.end;
        else out.push_back({p.begin, p.end});
        previous_match = p.match;
      }
      break;
    case Behavior::MergedWithNext:
      // Walking backwards makes the following piece the last one in out, so a match joins it by
      // moving that range's begin to the left. The ranges come out last to first and are reversed
      // afterwards.
      for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (it->match && !previous_match && !out.empty()) out.back().begin = it->begin;
        else out.push_back({it->begin, it->end});
        previous_match = it->match;
      }
      std::reverse(out.begin(), out.end());
      break;
    case Behavior::Contiguous:
      for (const auto& p : pieces) {
        // Neighbours of the same kind fuse, whether matched or not, so a new range starts only
        // where the kind changes.
        if (p.match == previous_match && !out.empty()) out.back().end = p.end;
        else out.push_back({p.begin, p.end});
        previous_match = p.match;
      }
      break;
  }
  return out;
}

// Replaces each piece by its cuts, keeping the order. The results are gathered apart and moved in
// at the end, so pieces is unchanged when a search fails.
Status split_pieces(std::vector<std::string>& pieces, const Pattern& pattern, Behavior b,
                    bool invert, SearchBudget& budget) {
  std::vector<std::string> out;
  out.reserve(pieces.size());
  for (const std::string& s : pieces) {
    auto found = pattern.split(s, budget);
    if (!found) return Err(found.error());
    // The flags are flipped before grouping, so the behaviour applies to the text between the
    // matches. Removed with invert keeps the matches and drops the rest.
    if (invert)
      for (auto& f : *found) f.match = !f.match;
    // Empty ranges are left out. They come from empty matches and from an empty piece, which
    // Pattern::split returns as one range from 0 to 0.
    for (const Range& r : apply_behavior(*found, b))
      if (r.end > r.begin) out.emplace_back(s, r.begin, r.end - r.begin);
  }
  pieces = std::move(out);
  return {};
}

// Each part cuts further what the part before it left, so the order of parts matters. The first
// error stops the run.
class SequencePreTokenizer : public PreTokenizer {
 public:
  std::vector<std::unique_ptr<PreTokenizer>> parts;
  Status pre_tokenize(std::vector<std::string>& pieces, SearchBudget& budget) const override {
    for (const auto& p : parts)
      if (auto st = p->pre_tokenize(pieces, budget); !st) return st;
    return {};
  }
  // The sequence has the property when all its parts have it; an empty sequence cuts nothing and
  // so has it too.
  bool cuts_at_one_char() const override {
    for (const auto& p : parts)
      if (!p->cuts_at_one_char()) return false;
    return true;
  }
};

class SplitPreTokenizer : public PreTokenizer {
 public:
  // Dereferenced without a test, so it must be set before the first use; make_pre_tokenizer does
  // so before it hands the object out.
  std::shared_ptr<const Pattern> pattern;
  Behavior behavior = Behavior::Isolated;
  bool invert = false;
  Status pre_tokenize(std::vector<std::string>& pieces, SearchBudget& budget) const override {
    return split_pieces(pieces, *pattern, behavior, invert, budget);
  }
  // Tells cut_hazard in tokenizer.cpp whether cuts depend on one character alone. The literal must
  // be exactly one character, however many bytes it takes: "é" decodes to 2 bytes of 2 and passes,
  // "ab" decodes to 1 of 2 and does not.
  bool cuts_at_one_char() const override {
    const std::string_view lit = pattern->literal_text();
    return !invert && !lit.empty() && utf8::decode(lit, 0).len == lit.size();
  }
};

// The GPT-2 word pattern.
constexpr std::string_view kByteLevelRegex =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// Three steps whose order matters: the space is added first so that the pattern can take it into
// the first word, and bytes are re-encoded last because the pattern has to see the real text.
class ByteLevelPreTokenizer : public PreTokenizer {
 public:
  bool add_prefix_space = true;
  std::shared_ptr<const Pattern> regex;  // null when use_regex is off
  Status pre_tokenize(std::vector<std::string>& pieces, SearchBudget& budget) const override {
    // Applies to each incoming piece, not just the first. "hello" becomes " hello", which the
    // pattern keeps as one word, and an empty piece becomes a single space.
    if (add_prefix_space)
      for (auto& s : pieces)
        if (s.empty() || s[0] != ' ') s.insert(s.begin(), ' ');
    if (regex)
      if (auto st = split_pieces(pieces, *regex, Behavior::Isolated, false, budget); !st) return st;
    for (auto& s : pieces) s = byte_level_encode(s);
    return {};
  }
};

// In ASCII, all printable characters that are neither letters, digits nor space count, including
// $, + and ~, which Unicode classes as symbols. Above ASCII the Unicode category decides.
bool is_bert_punctuation(char32_t c) {
  if (c < 0x80) return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
                       (c >= 123 && c <= 126);
  return uni::is_punctuation8(c);
}

class BertPreTokenizer : public PreTokenizer {
 public:
  // "Hi, you" becomes "Hi", "," and "you". White space and punctuation both end the current word,
  // and runs of spaces add no empty pieces.
  Status pre_tokenize(std::vector<std::string>& pieces, SearchBudget&) const override {
    // White space separates and is dropped; each punctuation character stands alone.
    std::vector<std::string> out;
    for (const std::string& s : pieces) {
      // Starts afresh for each incoming piece, so a word never runs on from one piece into the
      // next.
      std::string cur;
      uni::for_each_char(s, [&](char32_t c, size_t i, size_t len) {
        if (uni::is_whitespace(c)) {
          if (!cur.empty()) out.push_back(std::move(cur));
          // A moved-from string has no specified content, so it is cleared before the next word is
          // gathered.
          cur.clear();
        } else if (is_bert_punctuation(c)) {
          if (!cur.empty()) out.push_back(std::move(cur));
          cur.clear();
          out.emplace_back(s, i, len);
        } else {
          cur.append(s, i, len);
        }
      });
      if (!cur.empty()) out.push_back(std::move(cur));
    }
    pieces = std::move(out);
    return {};
  }
};

}  // namespace

// Builds the stage named by the type field, calling itself for the items of a Sequence. Unknown
// types are errors, since skipping one would change the ids without notice.
Result<std::unique_ptr<PreTokenizer>> make_pre_tokenizer(const Value& v) {
  auto type = type_of(v, "pre_tokenizer");
  if (!type) return Err(type.error());
  if (*type == "Sequence") {
    auto seq = std::make_unique<SequencePreTokenizer>();
    const Value* list = v.find("pretokenizers");
    if (!list || !list->is_array()) return Err("pre_tokenizer Sequence: expected pretokenizers");
    for (const Value& item : list->as_array()) {
      auto p = make_pre_tokenizer(item);
      if (!p) return Err(p.error());
      seq->parts.push_back(std::move(*p));
    }
    return seq;
  }
  if (*type == "Split") {
    auto s = std::make_unique<SplitPreTokenizer>();
    const Value* p = v.find("pattern");
    if (!p) return Err("pre_tokenizer Split: missing pattern");
    auto pattern = Pattern::from_json(*p);
    if (!pattern) return Err("pre_tokenizer Split: " + pattern.error());
    s->pattern = *pattern;
    auto behavior = get_string(v, "behavior");
    if (!behavior) return Err("pre_tokenizer Split: " + behavior.error());
    // Names are compared exactly, upper and lower case included.
    static constexpr std::pair<std::string_view, Behavior> kNames[] = {
        {"Removed", Behavior::Removed},
        {"Isolated", Behavior::Isolated},
        {"MergedWithPrevious", Behavior::MergedWithPrevious},
        {"MergedWithNext", Behavior::MergedWithNext},
        {"Contiguous", Behavior::Contiguous}};
    // Without this flag an unknown name would quietly leave the member's default, Isolated, in
    // force.
    bool known = false;
    for (const auto& [name, b] : kNames)
      if (*behavior == name) s->behavior = b, known = true;
    if (!known) return Err("unsupported Split behavior: " + *behavior);
    auto invert = get_bool(v, "invert", false);
    if (!invert) return Err("pre_tokenizer Split: " + invert.error());
    s->invert = *invert;
    return s;
  }
  if (*type == "ByteLevel") {
    auto b = std::make_unique<ByteLevelPreTokenizer>();
    // Both fields default to true, so a bare ByteLevel entry adds the space and splits by the
    // pattern.
    auto prefix = get_bool(v, "add_prefix_space", true);
    auto use_regex = get_bool(v, "use_regex", true);
    if (!prefix || !use_regex) return Err("pre_tokenizer ByteLevel: invalid field");
    b->add_prefix_space = *prefix;
    if (*use_regex) {
      // With use_regex off the pointer stays null, and pre_tokenize re-encodes its pieces without
      // cutting them.
      auto re = Pattern::regex(kByteLevelRegex);
      if (!re) return Err(re.error());
      b->regex = *re;
    }
    return b;
  }
  if (*type == "BertPreTokenizer") return std::make_unique<BertPreTokenizer>();
  return Err("unsupported pre_tokenizer type: " + *type);
}

}  // namespace vesk::tokenizer::detail
