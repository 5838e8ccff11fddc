// Models: BPE (merges applied by rank through a priority queue) and WordPiece (greedy longest
// match with a continuation prefix).
#include <array>
#include <cstring>
#include <memory>
#include <queue>

#include "base/utf8.h"
#include "tokenizer/components.h"

namespace vesk::tokenizer::detail {

namespace {

// Ids above this are refused: the reverse table is indexed by id.
constexpr uint64_t kMaxId = (1u << 24) - 1;

// Open-addressing hash tables: the vocabulary and merge tables are large (hundreds of thousands
// of entries) and looked up for every character, so they are kept flat and half empty.
uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

// A hash of the bytes of `s`, eight at a time (the last eight overlapping those before when
// the length is no multiple of eight; shorter texts in at most two loads).
uint64_t hash_bytes(std::string_view s) {
  constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;
  const char* p = s.data();
  size_t n = s.size();
  uint64_t h = 0x243f6a8885a308d3ULL ^ n;
  auto add = [&](uint64_t w) {
    h = (h ^ w) * kMultiplier;
    h ^= h >> 29;
  };
  auto load64 = [](const char* at) {
    uint64_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
  };
  auto load32 = [](const char* at) {
    uint32_t w;
    std::memcpy(&w, at, sizeof w);
    return uint64_t{w};
  };
  auto byte = [](char c) { return uint64_t{static_cast<unsigned char>(c)}; };
  if (n >= 8) {
    for (; n > 8; p += 8, n -= 8) add(load64(p));
    add(load64(p + n - 8));
  } else if (n >= 4) {
    add(load32(p) | load32(p + n - 4) << 32);
  } else if (n > 0) {
    add(byte(p[0]) | byte(p[n / 2]) << 8 | byte(p[n - 1]) << 16);
  }
  return mix(h);
}

// Lengths in the merge records: seven bits a byte, low bits first (at most kMaxVarint bytes).
constexpr size_t kMaxVarint = 10;
char* put_varint(char* out, size_t v) {
  for (; v >= 0x80; v >>= 7) *out++ = static_cast<char>((v & 0x7F) | 0x80);
  *out++ = static_cast<char>(v);
  return out;
}

size_t read_varint(std::string_view in, size_t& at) {
  size_t v = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(in[at++]);
    v |= size_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) return v;
  }
}

size_t table_size(size_t n) {
  size_t cap = 16;
  while (cap < n * 2) cap <<= 1;
  return cap;
}

// The vocabulary: token texts in one block, a span of it per id, and a hash table from text to
// id.
struct Vocab {
  // A slot holds an id and the high half of its token's hash, so that most probes that miss
  // never touch the token's text.
  struct Slot {
    uint32_t id = UINT32_MAX;
    uint32_t tag = 0;
  };
  struct Span {
    uint32_t offset = 0;
    uint32_t length = kNone;
  };
  static constexpr uint32_t kNone = UINT32_MAX;  // the length where no token has the id
  PageArray<char> bytes;
  PageArray<Span> by_id;
  PageArray<Slot> slots;

  std::string_view text(const Span& s) const { return {bytes.data() + s.offset, s.length}; }

  // The slot of `s` (hashed as `h`), or nullptr.
  const Slot* find_hashed(std::string_view s, uint64_t h) const {
    if (slots.empty()) return nullptr;
    size_t mask = slots.size() - 1;
    auto tag = static_cast<uint32_t>(h >> 32);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.id == UINT32_MAX) return nullptr;
      if (slot.tag == tag && text(by_id[slot.id]) == s) return &slot;
    }
  }
  void prefetch(uint64_t h) const {
    if (!slots.empty()) __builtin_prefetch(&slots[h & (slots.size() - 1)]);
  }
  std::optional<uint32_t> find(std::string_view s) const {
    const Slot* slot = find_hashed(s, hash_bytes(s));
    return slot ? std::optional<uint32_t>(slot->id) : std::nullopt;
  }
  std::optional<std::string_view> token(uint32_t id) const {
    if (id >= by_id.size() || by_id[id].length == Vocab::kNone) return std::nullopt;
    return text(by_id[id]);
  }
};

// (left id, right id) -> (rank, merged id)
class MergeTable {
 public:
  struct Entry {
    uint64_t key = kEmpty;
    uint32_t rank = 0, id = 0;
  };
  void reserve(size_t n) { slots_.assign(table_size(n), Entry{}); }
  // A pair listed twice keeps its last rank.
  void put(uint64_t key, uint32_t rank, uint32_t id) {
    size_t mask = slots_.size() - 1;
    for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {
      if (slots_[i].key == kEmpty || slots_[i].key == key) {
        slots_[i] = {key, rank, id};
        return;
      }
    }
  }
  void prefetch(uint64_t key) const { __builtin_prefetch(&slots_[mix(key) & (slots_.size() - 1)]); }
  const Entry* find(uint64_t key) const {
    if (slots_.empty()) return nullptr;
    size_t mask = slots_.size() - 1;
    for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {
      if (slots_[i].key == key) return &slots_[i];
      if (slots_[i].key == kEmpty) return nullptr;
    }
  }

 private:
  static constexpr uint64_t kEmpty = UINT64_MAX;
  PageArray<Entry> slots_;
};

// The vocabulary of a model section, read as a JSON object of ids reads: a later duplicate
// token replaces an earlier one, and of tokens that share an id only the last in byte order
// names the id and is found.
Result<Vocab> read_vocab(ModelSection& m) {
  if (m.vocab_form != ModelSection::Form::Read) return Err("model: expected a vocab object");
  Vocab out;
  out.bytes = std::move(m.vocab_bytes);
  const auto& entries = m.vocab;
  auto text = [&](size_t k) { return out.text({entries[k].offset, entries[k].length}); };
  // Slots of entry numbers first; later duplicates take the slot over.
  out.slots.assign(table_size(entries.size()), Vocab::Slot{});
  std::vector<bool> replaced(entries.size());
  const size_t mask = out.slots.size() - 1;
  for (size_t k = 0; k < entries.size(); ++k) {
    uint64_t h = hash_bytes(text(k));
    auto tag = static_cast<uint32_t>(h >> 32);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Vocab::Slot& slot = out.slots[i];
      if (slot.id == UINT32_MAX) {
        slot = {static_cast<uint32_t>(k), tag};
        break;
      }
      if (slot.tag == tag && text(slot.id) == text(k)) {
        replaced[slot.id] = true;
        slot.id = static_cast<uint32_t>(k);
        break;
      }
    }
  }
  // The faulty id reported is the first in byte order.
  std::optional<size_t> fault;
  uint64_t max_id = 0;
  size_t count = 0;
  for (size_t k = 0; k < entries.size(); ++k) {
    if (replaced[k]) continue;
    ++count;
    if (!entries[k].unsigned_id || entries[k].id > kMaxId) {
      if (!fault || text(k) < text(*fault)) fault = k;
      continue;
    }
    max_id = std::max(max_id, entries[k].id);
  }
  if (fault) {
    if (!entries[*fault].unsigned_id)
      return Err("model: vocab id of " + std::string(text(*fault)) + " is not an unsigned integer");
    return Err("model: vocab id too large: " + std::to_string(entries[*fault].id));
  }
  // The reverse table is indexed by id: ids far beyond the number of tokens would make a tiny
  // file claim a huge table, so vocabularies must be nearly dense (real ones are 0..n-1).
  if (count && max_id >= 2 * count + 1024)
    return Err("model: vocabulary ids are too sparse: largest id " + std::to_string(max_id) +
               " for " + std::to_string(count) + " tokens");
  if (count) out.by_id.assign(max_id + 1, Vocab::Span{});
  bool shared = false;
  for (size_t k = 0; k < entries.size(); ++k) {
    if (replaced[k]) continue;
    Vocab::Span& span = out.by_id[entries[k].id];
    if (span.length != Vocab::kNone) {
      shared = true;
      if (text(k) < out.text(span)) continue;
    }
    span = {entries[k].offset, entries[k].length};
  }
  if (!shared) {
    for (Vocab::Slot& slot : out.slots)
      if (slot.id != UINT32_MAX) slot.id = static_cast<uint32_t>(entries[slot.id].id);
  } else {
    // Only the token that names an id is found: the table is made again from the ids.
    out.slots.assign(out.slots.size(), Vocab::Slot{});
    for (size_t id = 0; id < out.by_id.size(); ++id) {
      if (out.by_id[id].length == Vocab::kNone) continue;
      uint64_t h = hash_bytes(out.text(out.by_id[id]));
      for (size_t i = h & mask;; i = (i + 1) & mask) {
        if (out.slots[i].id == UINT32_MAX) {
          out.slots[i] = {static_cast<uint32_t>(id), static_cast<uint32_t>(h >> 32)};
          break;
        }
      }
    }
  }
  m.vocab.release();
  return out;
}

// ---------------------------------------------------------------------------------------------
// BPE

class Bpe : public Model {
 public:
  Vocab vocab;
  MergeTable merges;
  std::optional<std::string> unk_token;
  std::optional<uint32_t> unk_id;
  std::string prefix, suffix;
  bool has_prefix = false, has_suffix = false;
  bool fuse_unk = false, byte_fallback = false, ignore_merges = false;
  std::array<std::optional<uint32_t>, 256> byte_ids{};
  // The vocabulary id of every one-character token below kCharTableEnd (kNoToken when the
  // character is no token), filled only for models without a subword prefix or word suffix:
  // looking a character up in the large vocabulary table costs a cache miss or two, and every
  // character of a word starts as one such lookup.
  static constexpr char32_t kCharTableEnd = 0x2600;  // past U+2581, the metaspace marker
  static constexpr uint32_t kNoToken = UINT32_MAX;
  std::vector<uint32_t> char_ids;

  // The merge of every pair of "small" characters (ASCII and the usual space and newline
  // markers) kept in a dense table beside the large one: most pairs of a word start as two such
  // characters, and a dense table of them stays in the processor's caches where the large
  // table's entries would be a cache and TLB miss each.
  static constexpr uint8_t kNotSmall = UINT8_MAX;
  static constexpr size_t kSmallChars = 0x80 + 3;
  struct PairMerge {
    uint32_t rank = 0, id = kNoToken;  // id kNoToken: no merge
  };
  std::vector<PairMerge> small_pairs;  // [left small index * kSmallChars + right small index]
  std::array<uint32_t, kSmallChars> small_ids{};

  static uint8_t small_index(char32_t cp) {
    if (cp < 0x80) return static_cast<uint8_t>(cp);
    switch (cp) {
      case 0x2581: return 0x80;  // metaspace
      case 0x0120: return 0x81;  // byte-level space
      case 0x010A: return 0x82;  // byte-level newline
      default: return kNotSmall;
    }
  }

  static uint64_t key(uint32_t a, uint32_t b) { return (uint64_t{a} << 32) | b; }

  // After the merges are read: the dense table of the small characters' pairs.
  void fill_small_pairs() {
    if (char_ids.empty()) return;
    small_pairs.assign(kSmallChars * kSmallChars, PairMerge{});
    small_ids.fill(kNoToken);
    for (char32_t cp = 0; cp < kCharTableEnd; ++cp) {
      const uint8_t k = small_index(cp);
      if (k != kNotSmall) small_ids[k] = char_ids[cp];
    }
    for (size_t a = 0; a < kSmallChars; ++a) {
      for (size_t b = 0; b < kSmallChars; ++b) {
        if (small_ids[a] == kNoToken || small_ids[b] == kNoToken) continue;
        if (const auto* m = merges.find(key(small_ids[a], small_ids[b])))
          small_pairs[a * kSmallChars + b] = {m->rank, m->id};
      }
    }
  }

  void fill_char_table() {
    char_ids.assign(kCharTableEnd, kNoToken);
    std::string s;
    for (char32_t cp = 0; cp < kCharTableEnd; ++cp) {
      s.clear();
      utf8::append(s, cp);
      if (auto id = vocab.find(s)) char_ids[cp] = *id;
    }
  }

  // The character table's answer for the decoded character `c`: false when the table cannot
  // tell (no table, a code point past it, or an invalid subpart, which the vocabulary must
  // judge byte for byte).
  bool char_from_table(const utf8::Decoded& c, std::optional<uint32_t>& id) const {
    if (!c.valid || c.cp >= char_ids.size()) return false;
    const uint32_t v = char_ids[c.cp];
    id = v == kNoToken ? std::nullopt : std::optional<uint32_t>(v);
    return true;
  }

  Status tokenize(std::string_view w, std::vector<uint32_t>& ids) const override {
    if (w.empty()) return {};
    if (w.size() > INT32_MAX) return Err("word too long: " + std::to_string(w.size()) + " bytes");
    if (ignore_merges) {
      if (auto id = vocab.find(w)) {
        ids.push_back(*id);
        return {};
      }
    }
    // Words longer than 2^31 bytes are not expected; the fields are kept small because a
    // long word holds one symbol per character.
    struct Symbol {
      uint32_t c;
      int32_t prev, next;
      uint32_t len;
      uint8_t small = kNotSmall;  // the small character whose token `c` is, until merged
    };
    std::vector<Symbol> symbols;
    symbols.reserve(w.size());
    auto add = [&](uint32_t id, size_t len, uint8_t small = kNotSmall) {
      auto n = static_cast<int32_t>(symbols.size());
      symbols.push_back({id, n - 1, n + 1, static_cast<uint32_t>(len), small});
    };
    // The merge of two neighbours: from the dense table when both are small characters.
    auto merge_of = [&](const Symbol& l, const Symbol& r) -> std::optional<PairMerge> {
      if (l.small != kNotSmall && r.small != kNotSmall) {
        const PairMerge& p = small_pairs[l.small * kSmallChars + r.small];
        if (p.id == kNoToken) return std::nullopt;
        return p;
      }
      const auto* m = merges.find(key(l.c, r.c));
      if (!m) return std::nullopt;
      return PairMerge{m->rank, m->id};
    };
    // A pending unknown token (fused with following unknown characters when asked).
    bool unk = false;
    uint32_t unk_tok = 0;
    size_t unk_len = 0;
    std::string s;
    size_t i = 0;
    while (i < w.size()) {
      const utf8::Decoded c = utf8::decode(w, i);
      const size_t len = c.len;
      bool first = i == 0, last = i + len >= w.size();
      s.clear();
      if (!first && has_prefix) s += prefix;
      s.append(w.substr(i, len));
      if (last && has_suffix) s += suffix;
      std::optional<uint32_t> id;
      uint8_t small = kNotSmall;
      if (char_from_table(c, id)) {
        if (!small_pairs.empty()) small = small_index(c.cp);
      } else {
        id = vocab.find(s);
      }
      i += len;
      if (id) {
        if (unk) add(unk_tok, unk_len), unk = false;
        add(*id, len, small);
        continue;
      }
      if (byte_fallback) {
        bool all = true;
        for (char b : s) all = all && byte_ids[static_cast<unsigned char>(b)].has_value();
        if (all) {
          for (char b : s) add(*byte_ids[static_cast<unsigned char>(b)], 1);
          continue;
        }
      }
      if (unk_token) {
        if (!unk_id) return Err("unknown token " + *unk_token + " is not in the vocabulary");
        if (unk && fuse_unk) {
          unk_len += len;
        } else {
          if (unk) add(unk_tok, unk_len);
          unk = true, unk_tok = *unk_id, unk_len = len;
        }
      }
    }
    if (unk) add(unk_tok, unk_len);
    if (symbols.empty()) return {};
    symbols.back().next = -1;

    struct Merge {
      uint32_t pos;
      uint32_t rank, new_id;
      // The queue pops the lowest rank first, then the leftmost position.
      bool operator<(const Merge& o) const {
        return rank != o.rank ? rank > o.rank : pos > o.pos;
      }
    };
    std::priority_queue<Merge> queue;
    for (size_t k = 0; k + 1 < symbols.size(); ++k) {
      if (auto m = merge_of(symbols[k], symbols[k + 1]))
        queue.push({static_cast<uint32_t>(k), m->rank, m->id});
    }
    while (!queue.empty()) {
      Merge top = queue.top();
      queue.pop();
      Symbol& cur = symbols[top.pos];
      if (cur.len == 0 || cur.next == -1) continue;
      size_t next_pos = static_cast<size_t>(cur.next);
      Symbol right = symbols[next_pos];
      auto m = merge_of(cur, right);
      if (!m || m->id != top.new_id) continue;  // stale entry
      cur.c = top.new_id;
      cur.small = kNotSmall;
      cur.len += right.len;
      cur.next = right.next;
      symbols[next_pos].len = 0;
      if (right.next >= 0 && static_cast<size_t>(right.next) < symbols.size())
        symbols[static_cast<size_t>(right.next)].prev = static_cast<int32_t>(top.pos);
      if (cur.prev >= 0) {
        if (auto p = merge_of(symbols[static_cast<size_t>(cur.prev)], cur))
          queue.push({static_cast<uint32_t>(cur.prev), p->rank, p->id});
      }
      if (cur.next >= 0 && static_cast<size_t>(cur.next) < symbols.size()) {
        if (auto n = merge_of(cur, symbols[static_cast<size_t>(cur.next)]))
          queue.push({top.pos, n->rank, n->id});
      }
    }
    for (const Symbol& sym : symbols)
      if (sym.len != 0) ids.push_back(sym.c);
    return {};
  }

  std::optional<uint32_t> token_to_id(std::string_view t) const override { return vocab.find(t); }
  std::optional<std::string_view> id_to_token(uint32_t id) const override { return vocab.token(id); }
  size_t vocab_size() const override { return vocab.by_id.size(); }
  bool merges_by_concatenation() const override {
    return !ignore_merges && !has_prefix && !has_suffix;
  }
};

Result<std::unique_ptr<Model>> make_bpe(ModelSection& section) {
  const Value& v = section.fields;
  auto bpe = std::make_unique<Bpe>();
  auto loaded = read_vocab(section);
  if (!loaded) return Err(loaded.error());
  bpe->vocab = std::move(*loaded);
  auto unk = get_opt_string(v, "unk_token");
  auto prefix = get_opt_string(v, "continuing_subword_prefix");
  auto suffix = get_opt_string(v, "end_of_word_suffix");
  auto fuse = get_bool(v, "fuse_unk", false);
  auto fallback = get_bool(v, "byte_fallback", false);
  auto ignore = get_bool(v, "ignore_merges", false);
  for (const auto* r : {&unk, &prefix, &suffix})
    if (!*r) return Err("model BPE: " + r->error());
  for (const auto* r : {&fuse, &fallback, &ignore})
    if (!*r) return Err("model BPE: " + r->error());
  if (const Value* d = v.find("dropout"); d && !d->is_null()) {
    if (!d->is_number()) return Err("model BPE: field dropout: expected a number");
    if (d->as_f64() != 0.0) return Err("unsupported BPE dropout: " + json::to_json_compact(*d));
  }
  bpe->unk_token = *unk;
  if (*unk) bpe->unk_id = bpe->vocab.find(**unk);
  bpe->has_prefix = prefix->has_value();
  bpe->prefix = prefix->value_or("");
  bpe->has_suffix = suffix->has_value();
  bpe->suffix = suffix->value_or("");
  bpe->fuse_unk = *fuse;
  bpe->byte_fallback = *fallback;
  bpe->ignore_merges = *ignore;
  if (!bpe->has_prefix && !bpe->has_suffix) bpe->fill_char_table();
  for (int b = 0; b < 256; ++b) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string name = "<0x";
    name += kHexDigits[b >> 4];
    name += kHexDigits[b & 15];
    name += '>';
    bpe->byte_ids[b] = bpe->vocab.find(name);
  }
  if (section.merges_form == ModelSection::Form::Other) return Err("model BPE: expected a merges list");
  if (section.merges_form == ModelSection::Form::Read) {
    const Vocab& vocab = bpe->vocab;
    bpe->merges.reserve(section.merge_count + section.invalid_merge.has_value());
    std::string_view stream = section.merge_bytes.view();
    size_t at = 0;
    // Merges go in batches: the table slots of a batch's tokens are fetched from memory all
    // at once before they are looked at one by one, in order.
    constexpr size_t kBatch = 16;
    struct Pending {
      std::string_view a, b;
      size_t joined_at, joined_length;
      uint64_t a_hash, b_hash, joined_hash;
      uint64_t key;
      uint32_t id;
    };
    std::array<Pending, kBatch> batch;
    std::string joined;
    for (size_t first = 0; first < section.merge_count; first += kBatch) {
      const size_t n = std::min(kBatch, section.merge_count - first);
      joined.clear();
      for (size_t k = 0; k < n; ++k) {
        Pending& p = batch[k];
        const size_t a_length = read_varint(stream, at), b_length = read_varint(stream, at);
        p.a = stream.substr(at, a_length);
        p.b = stream.substr(at + a_length, b_length);
        at += a_length + b_length;
        // The right token's subword prefix goes in the merged token.
        const std::string_view rest = p.b.substr(std::min(bpe->prefix.size(), p.b.size()));
        p.joined_at = joined.size();
        p.joined_length = p.a.size() + rest.size();
        joined.append(p.a).append(rest);
        p.a_hash = hash_bytes(p.a);
        p.b_hash = hash_bytes(p.b);
        vocab.prefetch(p.a_hash);
        vocab.prefetch(p.b_hash);
      }
      for (size_t k = 0; k < n; ++k) {
        Pending& p = batch[k];
        p.joined_hash = hash_bytes(std::string_view(joined).substr(p.joined_at, p.joined_length));
        vocab.prefetch(p.joined_hash);
      }
      for (size_t k = 0; k < n; ++k) {
        Pending& p = batch[k];
        const auto* a_slot = vocab.find_hashed(p.a, p.a_hash);
        if (!a_slot) return Err("merge token not in vocabulary: " + std::string(p.a));
        const auto* b_slot = vocab.find_hashed(p.b, p.b_hash);
        if (!b_slot) return Err("merge token not in vocabulary: " + std::string(p.b));
        const std::string_view whole = std::string_view(joined).substr(p.joined_at, p.joined_length);
        const auto* new_slot = vocab.find_hashed(whole, p.joined_hash);
        if (!new_slot) return Err("merge token not in vocabulary: " + std::string(whole));
        p.key = Bpe::key(a_slot->id, b_slot->id);
        p.id = new_slot->id;
        bpe->merges.prefetch(p.key);
      }
      for (size_t k = 0; k < n; ++k)
        bpe->merges.put(batch[k].key, static_cast<uint32_t>(first + k), batch[k].id);
    }
    if (section.invalid_merge) return Err(*section.invalid_merge);
  }
  bpe->fill_small_pairs();
  return std::unique_ptr<Model>(std::move(bpe));
}

// ---------------------------------------------------------------------------------------------
// WordPiece

class WordPiece : public Model {
 public:
  Vocab vocab;
  std::string unk_token = "[UNK]";
  std::string prefix = "##";
  size_t max_chars = 100;

  Status tokenize(std::string_view w, std::vector<uint32_t>& ids) const override {
    auto unknown = [&]() -> Status {
      auto id = vocab.find(unk_token);
      if (!id) return Err("unknown token " + unk_token + " is not in the vocabulary");
      ids.push_back(*id);
      return {};
    };
    size_t chars = 0;
    uni::for_each_char(w, [&](char32_t, size_t, size_t) { ++chars; });
    if (chars > max_chars) return unknown();
    std::vector<uint32_t> sub;
    std::string candidate;
    size_t start = 0;
    while (start < w.size()) {
      size_t end = w.size();
      std::optional<uint32_t> found;
      while (start < end) {
        candidate.clear();
        if (start > 0) candidate = prefix;
        candidate.append(w.substr(start, end - start));
        if ((found = vocab.find(candidate))) break;
        // Step back by the last character of the candidate.
        end = utf8::boundary_at_or_before(w, end - 1, start);
      }
      if (!found) return unknown();
      sub.push_back(*found);
      start = end;
    }
    ids.insert(ids.end(), sub.begin(), sub.end());
    return {};
  }

  std::optional<uint32_t> token_to_id(std::string_view t) const override { return vocab.find(t); }
  std::optional<std::string_view> id_to_token(uint32_t id) const override { return vocab.token(id); }
  size_t vocab_size() const override { return vocab.by_id.size(); }
};

Result<std::unique_ptr<Model>> make_wordpiece(ModelSection& section) {
  const Value& v = section.fields;
  auto wp = std::make_unique<WordPiece>();
  auto vocab = read_vocab(section);
  if (!vocab) return Err(vocab.error());
  wp->vocab = std::move(*vocab);
  auto unk = get_opt_string(v, "unk_token");
  auto prefix = get_opt_string(v, "continuing_subword_prefix");
  auto max = get_u64(v, "max_input_chars_per_word", 100);
  if (!unk || !prefix || !max) return Err("model WordPiece: invalid field");
  if (*unk) wp->unk_token = **unk;
  if (*prefix) wp->prefix = **prefix;
  wp->max_chars = *max;
  return std::unique_ptr<Model>(std::move(wp));
}

}  // namespace

Result<std::unique_ptr<Model>> make_model(ModelSection section) {
  const Value& v = section.fields;
  if (!v.is_object()) return Err("model: expected an object");
  std::string type;
  if (const Value* t = v.find("type"); t && t->is_string()) {
    type = t->as_string();
  } else if (section.merges_form != ModelSection::Form::Absent) {
    type = "BPE";  // files written before models were tagged
  } else if (v.find("continuing_subword_prefix") || v.find("max_input_chars_per_word")) {
    type = "WordPiece";
  } else {
    return Err("model: missing type");
  }
  if (type == "BPE") return make_bpe(section);
  if (type == "WordPiece") return make_wordpiece(section);
  return Err("unsupported model type: " + type);
}

namespace {

// A "vocab" member: an object of ids goes into the flat table.
json::ReadStatus read_vocab_member(json::Reader& reader, ModelSection& out) {
  out.vocab_bytes.clear();
  out.vocab.clear();
  Value scratch;
  if (reader.peek_value() != '{') {
    if (auto st = reader.read_value(scratch); !st) return st;
    out.vocab_form = scratch.is_null() ? ModelSection::Form::Null : ModelSection::Form::Other;
    return {};
  }
  out.vocab_form = ModelSection::Form::Read;
  return reader.read_map([&](json::Reader& r, std::string& token) -> json::ReadStatus {
    uint64_t id = 0;
    bool is_unsigned = r.read_plain_u64(id);
    if (!is_unsigned) {
      if (auto st = r.read_value(scratch); !st) return st;
      is_unsigned = scratch.kind() == Value::Kind::U64;
      if (is_unsigned) id = scratch.as_u64();
    }
    if (out.vocab_bytes.size() + token.size() >= Vocab::kNone)
      return json::ReadFail("vocabulary larger than 4 GiB");
    out.vocab.push_back({static_cast<uint32_t>(out.vocab_bytes.size()),
                         static_cast<uint32_t>(token.size()), id, is_unsigned});
    out.vocab_bytes.append(token.data(), token.size());
    return {};
  });
}

// A "merges" member: a list of "a b" strings or ["a", "b"] pairs goes into the flat table, up
// to the first merge that is neither (the rest is only checked to be JSON).
json::ReadStatus read_merges_member(json::Reader& reader, ModelSection& out) {
  out.merge_bytes.clear();
  out.merge_count = 0;
  out.invalid_merge.reset();
  Value scratch;
  if (reader.peek_value() != '[') {
    if (auto st = reader.read_value(scratch); !st) return st;
    out.merges_form = scratch.is_null() ? ModelSection::Form::Null : ModelSection::Form::Other;
    return {};
  }
  out.merges_form = ModelSection::Form::Read;
  std::string text, parts[2];
  json::Array pair;
  auto add = [&](std::string_view a, std::string_view b) -> json::ReadStatus {
    char* const start = out.merge_bytes.room(2 * kMaxVarint + a.size() + b.size());
    char* at = put_varint(put_varint(start, a.size()), b.size());
    if (!a.empty()) std::memcpy(at, a.data(), a.size());
    at += a.size();
    if (!b.empty()) std::memcpy(at, b.data(), b.size());
    at += b.size();
    out.merge_bytes.commit(static_cast<size_t>(at - start));
    ++out.merge_count;
    return {};
  };
  return reader.read_seq([&](json::Reader& item) -> json::ReadStatus {
    std::string_view a, b;
    if (item.read_plain_string_pair(a, b)) {
      if (out.invalid_merge) return {};
      return add(a, b);
    }
    if (item.read_plain_string(a)) {
      if (out.invalid_merge) return {};
      const size_t space = a.find(' ');
      if (space == std::string_view::npos) {
        out.invalid_merge = "invalid merge: " + std::string(a);
        return {};
      }
      return add(a.substr(0, space), a.substr(space + 1));
    }
    const int c = item.peek_value();
    if (c == '"') {
      if (auto st = item.read_string(text); !st) return st;
      if (out.invalid_merge) return {};
      const size_t space = text.find(' ');
      if (space == std::string::npos) {
        out.invalid_merge = "invalid merge: " + text;
        return {};
      }
      return add(std::string_view(text).substr(0, space), std::string_view(text).substr(space + 1));
    }
    if (c != '[') {
      if (auto st = item.read_value(scratch); !st) return st;
      if (!out.invalid_merge) out.invalid_merge = "invalid merge: " + json::to_json_compact(scratch);
      return {};
    }
    // A pair: its first two strings are read as they are; anything else makes the whole list
    // a value, for the message.
    size_t count = 0;
    pair.clear();
    auto st = item.read_seq([&](json::Reader& r) -> json::ReadStatus {
      const size_t k = count++;
      if (k < 2 && pair.empty() && r.peek_value() == '"') return r.read_string(parts[k]);
      if (pair.empty())
        for (size_t j = 0; j < k; ++j) pair.emplace_back(std::move(parts[j]));
      pair.emplace_back();
      return r.read_value(pair.back());
    });
    if (!st || out.invalid_merge) return st;
    if (count == 2 && pair.empty()) return add(parts[0], parts[1]);
    if (pair.empty())
      for (size_t j = 0; j < count; ++j) pair.emplace_back(std::move(parts[j]));
    out.invalid_merge = "invalid merge: " + json::to_json_compact(Value(std::move(pair)));
    pair = {};
    return {};
  });
}

}  // namespace

json::ReadStatus read_model_section(json::Reader& reader, ModelSection& out) {
  out = ModelSection{};
  if (reader.peek_value() != '{') return reader.read_value(out.fields);
  json::Object fields;
  auto st = reader.read_map([&](json::Reader& r, std::string& key) -> json::ReadStatus {
    if (key == "vocab") return read_vocab_member(r, out);
    if (key == "merges") return read_merges_member(r, out);
    Value v;
    if (auto inner = r.read_value(v); !inner) return inner;
    fields.insert_or_assign(std::move(key), std::move(v));
    return {};
  });
  if (!st) return st;
  out.fields = Value(std::move(fields));
  return {};
}

}  // namespace vesk::tokenizer::detail
