// Post-processors: TemplateProcessing, RobertaProcessing, BertProcessing, ByteLevel, Sequence.
// Only single texts are encoded, so each reduces to the special tokens placed before and after.
#include "tokenizer/components.h"

namespace vesk::tokenizer::detail {

namespace {

// Shared by the three limit checks below, so that a template, a single processor and a sequence
// report the same error.
std::string too_many_special_tokens() {
  return "post_processor: more than " + std::to_string(kMaxDeclaredLength) +
         " special tokens around a text";
}

// Holds two fixed token lists and appends them to the caller's. Both lists may be empty, and then
// single() changes nothing; make_post_processor relies on that for ByteLevel.
class FixedProcessor : public PostProcessor {
 public:
  std::vector<SpecialPiece> before, after;
  Status single(std::vector<SpecialPiece>& b, std::vector<SpecialPiece>& a) const override {
    // The limit covers the caller's tokens together with these, and it is tested before either
    // insert, so a refusal leaves both b and a as they were.
    if (b.size() + a.size() + before.size() + after.size() > kMaxDeclaredLength)
      return Err(too_many_special_tokens());
    // Both inserts go to the end of their list. For a that is the outer side; for b it is the side
    // next to the text, which is why SequenceProcessor gives each part an empty list of its own.
    b.insert(b.end(), before.begin(), before.end());
    a.insert(a.end(), after.begin(), after.end());
    return {};
  }
};

// Runs its parts in order, each one wrapping the result so far. If the first part adds A before
// and X after, and the second adds B and Y, the text ends up as B A text X Y.
class SequenceProcessor : public PostProcessor {
 public:
  std::vector<std::unique_ptr<PostProcessor>> parts;
  Status single(std::vector<SpecialPiece>& b, std::vector<SpecialPiece>& a) const override {
    // Each processor wraps what the previous ones produced. The befores are gathered reversed
    // and put in place at once: a long sequence costs no more than its tokens.
    std::vector<SpecialPiece> befores;
    size_t outer = b.size() + a.size();
    for (const auto& p : parts) {
      std::vector<SpecialPiece> pb;
      // The tokens after the text can go straight into a, since appending already puts them
      // outermost. An error here may leave a with tokens from earlier parts, so a caller must drop
      // both lists on failure, as make_post_processor's caller does.
      if (auto st = p->single(pb, a); !st) return st;
      if (outer + befores.size() + pb.size() + a.size() > kMaxDeclaredLength)
        return Err(too_many_special_tokens());
      // Parts giving A1 A2 and then B1 leave A2 A1 B1 here. Reading that backwards in the final
      // insert gives B1 A1 A2: the later part outside, each part's own order kept.
      befores.insert(befores.end(), pb.rbegin(), pb.rend());
    }
    b.insert(b.begin(), befores.rbegin(), befores.rend());
    return {};
  }
};

// A ["token", id] pair.
Result<SpecialPiece> read_pair(const Value& v, std::string_view what) {
  // The range test has to come before the cast, because a larger id would wrap to another token's
  // id without any error.
  if (v.is_array() && v.as_array().size() == 2 && v.as_array()[0].is_string() &&
      v.as_array()[1].kind() == Value::Kind::U64 && v.as_array()[1].as_u64() <= UINT32_MAX)
    return SpecialPiece{static_cast<uint32_t>(v.as_array()[1].as_u64()), v.as_array()[0].as_string()};
  return Err("post_processor: invalid " + std::string(what));
}

// Works in two passes: the first checks the shape of each piece and adds up the token count, the
// second checks the single ids and texts and copies them. Nothing is copied until the total is
// known to be within the limit.
Result<std::unique_ptr<PostProcessor>> make_template(const Value& v) {
  const Value* single = v.find("single");
  if (!single || !single->is_array()) return Err("post_processor TemplateProcessing: expected single");
  const Value* specials = v.find("special_tokens");
  // The special tokens named, in order. A token listed once may be named many times, so the
  // count is bounded before anything grows.
  struct Use {
    std::string id;
    // These two point into the JSON value v, which outlives the uses because both passes run
    // inside this call.
    const Value* ids;
    const Value* tokens;
    // True once the Sequence piece has been passed. A template without a Sequence piece puts all
    // its tokens before the text.
    bool after;
  };
  std::vector<Use> uses;
  size_t count = 0;
  bool seen_sequence = false;
  for (const Value& piece : single->as_array()) {
    // The single member's name is the kind of the piece and its value is the body, so an object
    // with two members would be ambiguous.
    if (!piece.is_object() || piece.as_object().size() != 1)
      return Err("post_processor TemplateProcessing: invalid piece");
    const auto& [kind, body] = *piece.as_object().begin();
    auto id = get_string(body, "id");
    if (!id) return Err("post_processor TemplateProcessing: " + id.error());
    if (kind == "Sequence") {
      if (seen_sequence) return Err("post_processor TemplateProcessing: single has two sequences");
      seen_sequence = true;
      continue;
    }
    if (kind != "SpecialToken") return Err("post_processor TemplateProcessing: invalid piece " + kind);
    const Value* sp = specials ? specials->find(*id) : nullptr;
    if (!sp) return Err("post_processor TemplateProcessing: missing special token " + *id);
    const Value* ids = sp->find("ids");
    const Value* tokens = sp->find("tokens");
    if (!ids || !tokens || !ids->is_array() || !tokens->is_array() ||
        ids->as_array().size() != tokens->as_array().size())
      return Err("post_processor TemplateProcessing: invalid special token " + *id);
    // A special token may stand for several ids: one with two ids that is named three times counts
    // as six.
    count += ids->as_array().size();
    if (count > kMaxDeclaredLength) return Err(too_many_special_tokens());
    uses.push_back({std::move(*id), ids, tokens, seen_sequence});
  }
  auto out = std::make_unique<FixedProcessor>();
  for (const Use& use : uses) {
    // One index serves both lists; the first pass has checked that they are equally long.
    for (size_t k = 0; k < use.ids->as_array().size(); ++k) {
      const Value& i = use.ids->as_array()[k];
      const Value& t = use.tokens->as_array()[k];
      if (i.kind() != Value::Kind::U64 || i.as_u64() > UINT32_MAX || !t.is_string())
        return Err("post_processor TemplateProcessing: invalid special token " + use.id);
      (use.after ? out->after : out->before)
          .push_back({static_cast<uint32_t>(i.as_u64()), t.as_string()});
    }
  }
  return std::unique_ptr<PostProcessor>(std::move(out));
}

}  // namespace

// Builds the processor named by the type field. An error in a nested processor is handed up
// unchanged, so one bad item refuses the whole sequence.
Result<std::unique_ptr<PostProcessor>> make_post_processor(const Value& v) {
  auto type = type_of(v, "post_processor");
  if (!type) return Err(type.error());
  if (*type == "TemplateProcessing") return make_template(v);
  // Both types come down to cls before the text and sep after it; their other fields are not read.
  if (*type == "BertProcessing" || *type == "RobertaProcessing") {
    const Value* sep = v.find("sep");
    const Value* cls = v.find("cls");
    if (!sep || !cls) return Err("post_processor " + *type + ": missing sep or cls");
    auto s = read_pair(*sep, "sep");
    auto c = read_pair(*cls, "cls");
    // Both pairs are read first, but sep is judged before cls, so when both are invalid the error
    // names sep.
    if (!s) return Err(s.error());
    if (!c) return Err(c.error());
    auto out = std::make_unique<FixedProcessor>();
    out->before.push_back(*c);
    out->after.push_back(*s);
    return std::unique_ptr<PostProcessor>(std::move(out));
  }
  // This type adds no tokens around a text, so an empty FixedProcessor does.
  if (*type == "ByteLevel") return std::unique_ptr<PostProcessor>(std::make_unique<FixedProcessor>());
  if (*type == "Sequence") {
    auto seq = std::make_unique<SequenceProcessor>();
    const Value* list = v.find("processors");
    if (!list || !list->is_array()) return Err("post_processor Sequence: expected processors");
    for (const Value& item : list->as_array()) {
      // Recursion lets a Sequence contain further Sequences.
      auto p = make_post_processor(item);
      if (!p) return Err(p.error());
      seq->parts.push_back(std::move(*p));
    }
    return std::unique_ptr<PostProcessor>(std::move(seq));
  }
  return Err("unsupported post_processor type: " + *type);
}

}  // namespace vesk::tokenizer::detail
