// Decoders: ByteLevel, ByteFallback, Fuse, Replace, Strip, WordPiece, BPEDecoder, Sequence.
// Each turns the list of token strings into another list; the results are joined at the end.
#include "tokenizer/byte_level.h"
#include "tokenizer/components.h"

namespace vesk::tokenizer::detail {

// Token strings are turned back into readable text by stages that rewrite the token list in place.
// A factory builds the stages from their JSON sections, calling itself for the members of a
// sequence, and a sequence then runs them in file order, each on the list the one before it left.
// Some stages merge the list into a single string while others work token by token, so their order
// changes the result. Byte limits are enforced by the sequence between stages and by the replace
// stage within itself.
std::string decoded_too_long(size_t max_bytes) {
  return "decoded text longer than " + std::to_string(max_bytes) + " bytes";
}

namespace {

// The bytes of all the tokens' texts.
size_t total_size(const std::vector<std::string>& tokens) {
  size_t n = 0;
  for (const std::string& t : tokens) n += t.size();
  return n;
}

class SequenceDecoder : public Decoder {
 public:
  std::vector<std::unique_ptr<Decoder>> parts;
  Status decode_chain(std::vector<std::string>& tokens, size_t max_bytes,
                      SearchBudget& budget) const override {
    // Each stage may grow the texts a few times over (a Replace stops itself at the bound):
    // the bound holds between stages, so no chain of them grows them further.
    for (const auto& p : parts) {
      if (auto st = p->decode_chain(tokens, max_bytes, budget); !st) return st;
      if (total_size(tokens) > max_bytes) return Err(decoded_too_long(max_bytes));
    }
    return {};
  }
};

// Bytes of all tokens are joined before they are read as UTF-8, because one character may be
// spread over several tokens: "Ã" and "©" stand for C3 and A9, which together make "é". The list
// always ends up with one string, even if it came in empty.
class ByteLevelDecoder : public Decoder {
 public:
  Status decode_chain(std::vector<std::string>& tokens, size_t, SearchBudget&) const override {
    std::string bytes;
    for (const std::string& t : tokens) {
      size_t start = bytes.size();
      bool all = true;
      uni::for_each_char(t, [&](char32_t c, size_t, size_t) {
        // for_each_char cannot be stopped early, so the remaining characters are ignored here.
        if (!all) return;
        auto b = byte_level_byte(c);
        if (b) bytes += static_cast<char>(*b);
        else all = false;
      });
      if (!all) {
        // One character outside the alphabet makes the whole token count as plain text: the bytes
        // already decoded from it are dropped and its own text is added. A token holding a literal
        // space is such a case.
        bytes.resize(start);
        bytes += t;
      }
    }
    tokens.assign(1, utf8::lossy(bytes));
    return {};
  }
};

// Consecutive tokens of the form <0xNN> are gathered as raw bytes and judged together when the run
// ends. A valid run becomes one token, so "<0xC3>" and "<0xA9>" give "é"; an invalid run gives one
// U+FFFD for each of its bytes.
class ByteFallbackDecoder : public Decoder {
 public:
  Status decode_chain(std::vector<std::string>& tokens, size_t, SearchBudget&) const override {
    std::vector<std::string> out;
    std::string pending;
    auto flush = [&] {
      if (pending.empty()) return;
      if (utf8::is_valid(pending)) out.push_back(pending);
      else
        for (size_t k = 0; k < pending.size(); ++k) out.push_back("\xEF\xBF\xBD");
      pending.clear();
    };
    for (std::string& t : tokens) {
      int byte = -1;
      if (t.size() == 6 && t.compare(0, 3, "<0x") == 0 && t[5] == '>') {
        auto hex = [](char c) {
          if (c >= '0' && c <= '9') return c - '0';
          if (c >= 'A' && c <= 'F') return c - 'A' + 10;
          if (c >= 'a' && c <= 'f') return c - 'a' + 10;
          return -1;
        };
        int h = hex(t[3]), l = hex(t[4]);
        // "<0x4A>" gives 4 * 16 + 10 = 74, the letter J. If either digit is not hexadecimal, byte
        // stays -1 and the token is kept as ordinary text.
        if (h >= 0 && l >= 0) byte = h * 16 + l;
      }
      if (byte >= 0) {
        pending += static_cast<char>(byte);
      } else {
        // The pending bytes must go out before this token, or the order of the text would change.
        flush();
        out.push_back(std::move(t));
      }
    }
    flush();
    tokens = std::move(out);
    return {};
  }
};

// Stages after this one see the text as a single token, so a later Strip trims only its two ends
// and no longer each token.
class FuseDecoder : public Decoder {
 public:
  Status decode_chain(std::vector<std::string>& tokens, size_t, SearchBudget&) const override {
    std::string all;
    for (const auto& t : tokens) all += t;
    tokens.assign(1, std::move(all));
    return {};
  }
};

class ReplaceDecoder : public Decoder {
 public:
  std::shared_ptr<const Pattern> pattern;
  std::string content;
  Status decode_chain(std::vector<std::string>& tokens, size_t max_bytes,
                      SearchBudget& budget) const override {
    size_t total = total_size(tokens);
    // This keeps the subtraction below from wrapping: `others` is never more than `total`, which
    // starts within max_bytes and is kept there by the limit given to each replacement.
    if (total > max_bytes) return Err(decoded_too_long(max_bytes));
    const std::string too_long = decoded_too_long(max_bytes);
    for (auto& t : tokens) {
      // The others stay as they are: this one may take what they leave.
      const size_t others = total - t.size();
      // With a limit of 100, a total of 90 and a token of 10 bytes, the others hold 80 and the
      // result may take up to 20.
      auto r = pattern->replace(t, content, budget, max_bytes - others, too_long);
      if (!r) return Err(r.error());
      t = std::move(*r);
      total = others + t.size();
    }
    return {};
  }
};

// At most `start` copies of the character are removed from the front of each token and at most
// `stop` from its back. Counting is done in characters, and the recorded offsets turn the counts
// back into byte positions.
class StripDecoder : public Decoder {
 public:
  char32_t content = ' ';
  size_t start = 0, stop = 0;
  Status decode_chain(std::vector<std::string>& tokens, size_t, SearchBudget&) const override {
    for (auto& t : tokens) {
      std::vector<std::pair<size_t, size_t>> chars;  // (offset, length)
      std::vector<char32_t> cps;
      uni::for_each_char(t, [&](char32_t c, size_t i, size_t len) {
        chars.push_back({i, len});
        cps.push_back(c);
      });
      size_t cut_start = 0, cut_stop = 0;
      while (cut_start < start && cut_start < cps.size() && cps[cut_start] == content) ++cut_start;
      while (cut_stop < stop && cut_stop < cps.size() && cps[cps.size() - 1 - cut_stop] == content)
        ++cut_stop;
      // Both counts may cover the same characters: a token of one space with start and stop at 1
      // gives 1 + 1 >= 1 and is cleared. An empty token also ends here, before the index of the
      // last kept character could wrap.
      if (cut_start + cut_stop >= cps.size()) {
        t.clear();
        continue;
      }
      size_t b = chars[cut_start].first;
      size_t e = chars[cps.size() - cut_stop - 1].first + chars[cps.size() - cut_stop - 1].second;
      t = t.substr(b, e - b);
    }
    return {};
  }
};

// Works in one pass from left to right and does not search the inserted text again. An empty
// `from` would be found at the same place forever, hence the early return.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  size_t i = 0;
  while (true) {
    size_t j = s.find(from, i);
    if (j == std::string::npos) break;
    out.append(s, i, j - i);
    out += to;
    i = j + from.size();
  }
  out.append(s, i);
  s = std::move(out);
}

class WordPieceDecoder : public Decoder {
 public:
  std::string prefix = "##";
  bool cleanup = true;
  Status decode_chain(std::vector<std::string>& tokens, size_t, SearchBudget&) const override {
    for (size_t i = 0; i < tokens.size(); ++i) {
      std::string& t = tokens[i];
      // The first token gets no space and keeps its prefix, if it has one. Later tokens either
      // lose the prefix and join the text before them, or start a new word with a space.
      if (i != 0) {
        if (t.compare(0, prefix.size(), prefix) == 0) {
          size_t at = t.find(prefix);  // the first occurrence goes
          if (at != std::string::npos) t.erase(at, prefix.size());
        } else {
          t.insert(t.begin(), ' ');
        }
      }
      if (cleanup) {
        static constexpr std::pair<std::string_view, std::string_view> kRules[] = {
            {" .", "."},     {" ?", "?"},     {" !", "!"},   {" ,", ","},
            {" ' ", "'"},    {" n't", "n't"}, {" 'm", "'m"}, {" do not", " don't"},
            {" 's", "'s"},   {" 've", "'ve"}, {" 're", "'re"}};
        // Rules run in order, each on the result of the last, and see one token at a time. They
        // rely on the space inserted above: a later token "." has become " ." and turns back into
        // ".".
        for (const auto& [from, to] : kRules) replace_all(t, from, to);
      }
    }
    return {};
  }
};

// The suffix marks the end of a word and becomes a space, except in the last token, where it just
// disappears: "he", "llo</w>", "world</w>" give "he", "llo ", "world".
class BpeDecoder : public Decoder {
 public:
  std::string suffix = "</w>";
  Status decode_chain(std::vector<std::string>& tokens, size_t, SearchBudget&) const override {
    for (size_t i = 0; i < tokens.size(); ++i)
      replace_all(tokens[i], suffix, i + 1 == tokens.size() ? "" : " ");
    return {};
  }
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_decoder(const Value& v) {
  auto type = type_of(v, "decoder");
  if (!type) return Err(type.error());
  if (*type == "Sequence") {
    auto seq = std::make_unique<SequenceDecoder>();
    const Value* list = v.find("decoders");
    if (!list || !list->is_array()) return Err("decoder Sequence: expected decoders");
    for (const Value& item : list->as_array()) {
      // Sequences may be nested; the first member that fails to build fails the whole decoder.
      auto d = make_decoder(item);
      if (!d) return Err(d.error());
      seq->parts.push_back(std::move(*d));
    }
    return std::unique_ptr<Decoder>(std::move(seq));
  }
  if (*type == "ByteLevel") return std::unique_ptr<Decoder>(std::make_unique<ByteLevelDecoder>());
  if (*type == "ByteFallback") return std::unique_ptr<Decoder>(std::make_unique<ByteFallbackDecoder>());
  if (*type == "Fuse") return std::unique_ptr<Decoder>(std::make_unique<FuseDecoder>());
  if (*type == "Replace") {
    auto r = std::make_unique<ReplaceDecoder>();
    const Value* p = v.find("pattern");
    if (!p) return Err("decoder Replace: missing pattern");
    auto pattern = Pattern::from_json(*p);
    if (!pattern) return Err("decoder Replace: " + pattern.error());
    auto content = get_string(v, "content");
    if (!content) return Err("decoder Replace: " + content.error());
    r->pattern = *pattern;
    r->content = *content;
    return std::unique_ptr<Decoder>(std::move(r));
  }
  if (*type == "Strip") {
    auto s = std::make_unique<StripDecoder>();
    auto content = get_string(v, "content");
    auto start = get_u64(v, "start", 0);
    auto stop = get_u64(v, "stop", 0);
    if (!content || !start || !stop) return Err("decoder Strip: invalid field");
    const utf8::Decoded c = content->empty() ? utf8::Decoded{} : utf8::decode(*content, 0);
    // The decoded length must cover the whole string, which rules out a second character.
    if (content->empty() || c.len != content->size())
      return Err("decoder Strip: content must be one character");
    s->content = c.cp;
    s->start = *start;
    s->stop = *stop;
    return std::unique_ptr<Decoder>(std::move(s));
  }
  if (*type == "WordPiece") {
    auto w = std::make_unique<WordPieceDecoder>();
    auto prefix = get_opt_string(v, "prefix");
    auto cleanup = get_bool(v, "cleanup", true);
    if (!prefix || !cleanup) return Err("decoder WordPiece: invalid field");
    // A missing or null prefix keeps the default "##". An empty one is taken as given, and since
    // every token then counts as prefixed, no spaces are inserted.
    if (*prefix) w->prefix = **prefix;
    w->cleanup = *cleanup;
    return std::unique_ptr<Decoder>(std::move(w));
  }
  if (*type == "BPEDecoder") {
    auto b = std::make_unique<BpeDecoder>();
    auto suffix = get_opt_string(v, "suffix");
    if (!suffix) return Err("decoder BPEDecoder: " + suffix.error());
    // An empty suffix given here turns the stage into one that changes nothing, since replace_all
    // returns at once.
    if (*suffix) b->suffix = **suffix;
    return std::unique_ptr<Decoder>(std::move(b));
  }
  return Err("unsupported decoder type: " + *type);
}

}  // namespace vesk::tokenizer::detail
