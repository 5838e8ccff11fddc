// Normalizers: Sequence, NFC, NFD, Lowercase, Replace, BertNormalizer.
#include "tokenizer/components.h"

namespace vesk::tokenizer::detail {

// Builds text normalizers from a parsed configuration value and runs them to rewrite a string in
// place. make_normalizer reads the type through type_of, takes settings through the typed field
// readers and returns one owned object, calling itself for the members of a Sequence. Running that
// object passes the string, a byte limit and a search budget down the tree; Replace uses both, and
// Sequence checks the size after each stage. Bad configuration and failed runs come back as error
// values, so a result must be tested before it is dereferenced.
Result<bool> get_bool(const Value& obj, std::string_view key, bool def) {
  const Value* v = obj.find(key);
  if (!v || v->is_null()) return def;
  if (v->kind() != Value::Kind::Bool) return Err("field " + std::string(key) + ": expected a boolean");
  return v->as_bool();
}

// Absent and null give def, but a number held as any other kind is an error and is not converted.
Result<uint64_t> get_u64(const Value& obj, std::string_view key, uint64_t def) {
  const Value* v = obj.find(key);
  if (!v || v->is_null()) return def;
  if (v->kind() != Value::Kind::U64) return Err("field " + std::string(key) + ": expected an unsigned integer");
  return v->as_u64();
}

// Success has two forms: an empty optional for absent or null, a filled one for a string. Callers
// must test the Result first, then the optional.
Result<std::optional<std::string>> get_opt_string(const Value& obj, std::string_view key) {
  const Value* v = obj.find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return Err("field " + std::string(key) + ": expected a string");
  return std::optional<std::string>(v->as_string());
}

// For required fields: absent and null fail just like a wrong type, while an empty string is
// accepted.
Result<std::string> get_string(const Value& obj, std::string_view key) {
  const Value* v = obj.find(key);
  if (!v || !v->is_string()) return Err("field " + std::string(key) + ": expected a string");
  return v->as_string();
}

Result<std::string> type_of(const Value& obj, std::string_view stage) {
  if (!obj.is_object()) return Err(std::string(stage) + ": expected an object");
  const Value* t = obj.find("type");
  if (!t || !t->is_string()) return Err(std::string(stage) + ": missing type");
  return t->as_string();
}

std::string too_long(size_t max_bytes) {
  return "normalized text longer than " + std::to_string(max_bytes) + " bytes";
}

namespace {

class SequenceNormalizer : public Normalizer {
 public:
  // Owned stages, run in configuration order. With no stages the text passes through unchanged and
  // its size is not checked.
  std::vector<std::unique_ptr<Normalizer>> parts;
  Status normalize(std::string& s, size_t max_bytes, SearchBudget& budget) const override {
    // Each stage may grow the text a few times over (a Replace stops itself at the bound):
    // the bound holds between stages, so no chain of them grows it further.
    for (const auto& p : parts) {
      // A failing stage ends the run, and s keeps whatever the earlier stages already wrote to it.
      if (auto st = p->normalize(s, max_bytes, budget); !st) return st;
      // The limit is inclusive: with max_bytes 10, a stage that leaves 10 bytes passes and one
      // that leaves 11 fails.
      if (s.size() > max_bytes) return Err(too_long(max_bytes));
    }
    return {};
  }
  bool char_local() const override {
    for (const auto& p : parts)
      if (!p->char_local()) return false;
    return true;
  }
};

class NfcNormalizer : public Normalizer {
 public:
  Status normalize(std::string& s, size_t, SearchBudget&) const override {
    s = uni::nfc(s);
    return {};
  }
};

class NfdNormalizer : public Normalizer {
 public:
  Status normalize(std::string& s, size_t, SearchBudget&) const override {
    s = uni::nfd(s);
    return {};
  }
};

class LowercaseNormalizer : public Normalizer {
 public:
  Status normalize(std::string& s, size_t, SearchBudget&) const override {
    s = uni::lowercase(s);
    return {};
  }
};

class ReplaceNormalizer : public Normalizer {
 public:
  // Must be set before normalize or char_local runs, since both dereference it unchecked.
  std::shared_ptr<const Pattern> pattern;
  std::string content;
  Status normalize(std::string& s, size_t max_bytes, SearchBudget& budget) const override {
    auto r = pattern->replace(s, content, budget, max_bytes, too_long(max_bytes));
    if (!r) return Err(r.error());
    // Reached only on success, so s is not assigned a partial result when the replacement fails.
    s = std::move(*r);
    return {};
  }
  // One character replaced by a short text: a match never spans two parts of a text.
  bool char_local() const override {
    const std::string_view lit = pattern->literal_text();
    // The literal must be exactly one character: a two-byte "é" decodes with len 2, equal to its
    // size, while "ab" decodes with len 1 against size 2 and fails. The growth bound counts bytes
    // of content.
    return !lit.empty() && utf8::decode(lit, 0).len == lit.size() &&
           content.size() <= kMaxNormalizedGrowth;
  }
};

// Bounds are inclusive. Japanese kana and Korean Hangul syllables fall outside these ranges, so
// they get no added spaces.
bool is_chinese_char(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F) ||
         (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

class BertNormalizer : public Normalizer {
 public:
  bool clean_text = true, chinese = true, strip_accents = false, lowercase = true;

  // Each enabled step works on the output of the one before, in a fixed order: clean, space out,
  // strip accents, lowercase.
  Status normalize(std::string& s, size_t, SearchBudget&) const override {
    if (clean_text) {
      std::string out;
      out.reserve(s.size());
      uni::for_each_char(s, [&](char32_t c, size_t i, size_t len) {
        // Control characters go (tab, line feed and carriage return excepted), then white
        // space becomes a plain space.
        bool ws = c == '\t' || c == '\n' || c == '\r';
        if (!ws && (c == 0 || c == 0xFFFD || uni::is_other8(c))) return;
        // Runs are not collapsed: "a\r\nb" becomes "a", two spaces, "b".
        if (ws || uni::is_whitespace(c)) out += ' ';
        else out.append(s, i, len);
      });
      s = std::move(out);
    }
    if (chinese) {
      std::string out;
      out.reserve(s.size());
      uni::for_each_char(s, [&](char32_t c, size_t i, size_t len) {
        if (is_chinese_char(c)) {
          // Spaces go on both sides regardless of neighbours: "a中b" becomes "a 中 b", and two such
          // characters in a row end up with two spaces between them.
          out += ' ';
          out.append(s, i, len);
          out += ' ';
        } else {
          out.append(s, i, len);
        }
      });
      s = std::move(out);
    }
    if (strip_accents) {
      // Decomposing first separates the accent from its letter: "é" becomes "e" plus U+0301, and
      // dropping the mark leaves "e". Offsets in the loop refer to d, not s. The text is not
      // recomposed afterwards.
      std::string d = uni::nfd(s), out;
      out.reserve(d.size());
      uni::for_each_char(d, [&](char32_t c, size_t i, size_t len) {
        if (!uni::is_nonspacing_mark8(c)) out.append(d, i, len);
      });
      s = std::move(out);
    }
    if (lowercase) s = uni::lowercase(s);
    return {};
  }
};

}  // namespace

Result<std::unique_ptr<Normalizer>> make_normalizer(const Value& v) {
  auto type = type_of(v, "normalizer");
  if (!type) return Err(type.error());
  if (*type == "Sequence") {
    auto seq = std::make_unique<SequenceNormalizer>();
    const Value* list = v.find("normalizers");
    if (!list || !list->is_array()) return Err("normalizer Sequence: expected normalizers");
    for (const Value& item : list->as_array()) {
      // Members may themselves be Sequences. The first bad member fails the whole build, and its
      // error is passed up unchanged.
      auto n = make_normalizer(item);
      if (!n) return Err(n.error());
      seq->parts.push_back(std::move(*n));
    }
    return seq;
  }
  if (*type == "NFC") return std::make_unique<NfcNormalizer>();
  if (*type == "NFD") return std::make_unique<NfdNormalizer>();
  if (*type == "Lowercase") return std::make_unique<LowercaseNormalizer>();
  if (*type == "Replace") {
    auto r = std::make_unique<ReplaceNormalizer>();
    const Value* p = v.find("pattern");
    if (!p) return Err("normalizer Replace: missing pattern");
    auto pattern = Pattern::from_json(*p);
    if (!pattern) return Err("normalizer Replace: " + pattern.error());
    auto content = get_string(v, "content");
    if (!content) return Err("normalizer Replace: " + content.error());
    r->pattern = *pattern;
    r->content = *content;
    return r;
  }
  if (*type == "BertNormalizer") {
    auto b = std::make_unique<BertNormalizer>();
    auto clean = get_bool(v, "clean_text", true);
    auto chinese = get_bool(v, "handle_chinese_chars", true);
    auto lower = get_bool(v, "lowercase", true);
    // The three flags share one message, which replaces the reader's own text naming the field.
    if (!clean || !chinese || !lower) return Err("normalizer BertNormalizer: invalid field");
    b->clean_text = *clean;
    b->chinese = *chinese;
    b->lowercase = *lower;
    // Accents are stripped when asked, or by default along with lowercasing.
    const Value* strip = v.find("strip_accents");
    // With lowercase false and no strip_accents, accents stay; an explicit strip_accents value
    // wins over lowercase either way.
    if (!strip || strip->is_null()) b->strip_accents = *lower;
    else if (strip->kind() == Value::Kind::Bool) b->strip_accents = strip->as_bool();
    else return Err("normalizer BertNormalizer: field strip_accents: expected a boolean");
    return b;
  }
  // Type names match exactly, including case, so "nfc" ends here as an error instead of being
  // skipped.
  return Err("unsupported normalizer type: " + *type);
}

}  // namespace vesk::tokenizer::detail
