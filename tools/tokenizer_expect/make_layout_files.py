#!/usr/bin/env python3
"""Writes small tokenizer.json files in the layouts of public exports, with vocabularies built
from the test corpus, into tests/data/tokenizer/:
  bert.json   WordPiece in the BERT layout (BertNormalizer, BertPreTokenizer, [CLS] A [SEP]);
  clip.json   byte-level BPE with the "</w>" word suffix in the CLIP layout;
  mixed.json  a BPE with a "##" continuation prefix and the remaining stages and options;
  roberta.json  byte-level BPE in the GPT-2/RoBERTa layout (prefix space, <s> A </s>).
Deterministic; rerun only to change the files (then regenerate the expectations)."""
import collections, json, os, re, unicodedata

here = os.path.dirname(os.path.abspath(__file__))
data = os.path.join(here, '..', '..', 'tests', 'data', 'tokenizer')
corpus = json.load(open(os.path.join(data, 'corpus.json')))[:2600]


def added(id_, content, special=True, normalized=False, lstrip=False, rstrip=False, single_word=False):
    return {"id": id_, "content": content, "single_word": single_word, "lstrip": lstrip,
            "rstrip": rstrip, "normalized": normalized, "special": special}


def write(name, obj):
    with open(os.path.join(data, name), 'w') as f:
        json.dump(obj, f, ensure_ascii=False, indent=2)


def learn_merges(word_counts, n, prefix='', suffix=''):
    """Plain BPE learning: word -> symbol lists, most frequent pair merged first."""
    words = []
    for w, c in word_counts.items():
        chars = list(w)
        syms = [chars[0]] + [prefix + ch for ch in chars[1:]]
        syms[-1] = syms[-1] + suffix
        words.append([syms, c])
    merges = []
    for _ in range(n):
        pairs = collections.Counter()
        for syms, c in words:
            for a, b in zip(syms, syms[1:]):
                pairs[(a, b)] += c
        if not pairs:
            break
        (a, b), cnt = max(pairs.items(), key=lambda kv: (kv[1], kv[0]))
        if cnt < 2:
            break
        merges.append((a, b))
        new = a + b[len(prefix):]
        for item in words:
            syms = item[0]
            out, i = [], 0
            while i < len(syms):
                if i + 1 < len(syms) and syms[i] == a and syms[i + 1] == b:
                    out.append(new); i += 2
                else:
                    out.append(syms[i]); i += 1
            item[0] = out
    return merges


# ------------------------------------------------------------------ BERT layout (WordPiece)
def bert_norm(s):
    s = s.lower()
    s = unicodedata.normalize('NFD', s)
    return ''.join(c for c in s if unicodedata.category(c) != 'Mn')

words = collections.Counter()
chars = set()
for t in corpus:
    for w in re.findall(r"\w+|[^\w\s]", bert_norm(t)):
        words[w] += 1
        chars.update(w)
# Characters of scripts left out of the vocabulary become [UNK].
keep = sorted(c for c in chars if not ('\u0e00' <= c <= '\u0e7f' or ord(c) > 0xFFFF))
vocab = {"[PAD]": 0, "[UNK]": 1, "[CLS]": 2, "[SEP]": 3, "[MASK]": 4}
def put(tok):
    if tok not in vocab:
        vocab[tok] = len(vocab)
for c in keep:
    put(c)
for c in keep:
    put("##" + c)
for w, _ in words.most_common(400):
    put(w)
    if len(w) > 4:
        put(w[:3]); put("##" + w[3:])
for suf in ["ing", "ed", "s", "er", "tion", "ly", "'t", "ment"]:
    put("##" + suf)
num_id = len(vocab)
write('bert.json', {
    "version": "1.0", "truncation": None, "padding": None,
    "added_tokens": [added(0, "[PAD]"), added(1, "[UNK]"), added(2, "[CLS]"), added(3, "[SEP]"),
                     added(4, "[MASK]", lstrip=True),
                     added(num_id, "[NUM]", special=False, normalized=True, single_word=True)],
    "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                   "strip_accents": None, "lowercase": True},
    "pre_tokenizer": {"type": "BertPreTokenizer"},
    "post_processor": {"type": "TemplateProcessing",
                       "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}},
                                  {"Sequence": {"id": "A", "type_id": 0}},
                                  {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
                       "pair": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}},
                                {"Sequence": {"id": "A", "type_id": 0}},
                                {"SpecialToken": {"id": "[SEP]", "type_id": 0}},
                                {"Sequence": {"id": "B", "type_id": 1}},
                                {"SpecialToken": {"id": "[SEP]", "type_id": 1}}],
                       "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": [2], "tokens": ["[CLS]"]},
                                          "[SEP]": {"id": "[SEP]", "ids": [3], "tokens": ["[SEP]"]}}},
    "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
    "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
              "max_input_chars_per_word": 100, "vocab": vocab}})

# ------------------------------------------------------------------ CLIP layout (BPE, </w>)
bs = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + list(range(ord("®"), ord("ÿ") + 1))
cs = bs[:]
n = 0
for b in range(256):
    if b not in bs:
        bs.append(b); cs.append(256 + n); n += 1
byte_char = {b: chr(c) for b, c in zip(bs, cs)}
def bl(s):
    return ''.join(byte_char[b] for b in s.encode())

words = collections.Counter()
for t in corpus:
    t = re.sub(r'\s+', ' ', unicodedata.normalize('NFC', t)).lower()
    for w in re.findall(r"'s|'t|'re|'ve|'m|'ll|'d|[^\W\d_]+|\d|[^\s\w]+", t):
        words[bl(w)] += 1
vocab = {}
for b in range(256):
    vocab[byte_char[b]] = len(vocab)
for b in range(256):
    vocab[byte_char[b] + "</w>"] = len(vocab)
merges = learn_merges(words, 1500, suffix="</w>")
for a, b in merges:
    vocab.setdefault(a + b, len(vocab))
sot, eot = len(vocab), len(vocab) + 1
vocab["<|startoftext|>"] = sot
vocab["<|endoftext|>"] = eot
write('clip.json', {
    "version": "1.0", "truncation": None, "padding": None,
    "added_tokens": [added(sot, "<|startoftext|>", normalized=True),
                     added(eot, "<|endoftext|>", normalized=True)],
    "normalizer": {"type": "Sequence", "normalizers": [
        {"type": "NFC"}, {"type": "Replace", "pattern": {"Regex": "\\s+"}, "content": " "},
        {"type": "Lowercase"}]},
    "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
        {"type": "Split", "pattern": {"Regex": "'s|'t|'re|'ve|'m|'ll|'d|[\\p{L}]+|[\\p{N}]|[^\\s\\p{L}\\p{N}]+"},
         "behavior": "Removed", "invert": True},
        {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": True}]},
    "post_processor": {"type": "RobertaProcessing", "sep": ["<|endoftext|>", eot],
                       "cls": ["<|startoftext|>", sot], "trim_offsets": False, "add_prefix_space": False},
    "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
    "model": {"type": "BPE", "dropout": None, "unk_token": "<|endoftext|>",
              "continuing_subword_prefix": "", "end_of_word_suffix": "</w>", "fuse_unk": False,
              "byte_fallback": False, "ignore_merges": False, "vocab": vocab,
              "merges": [[a, b] for a, b in merges]}})

# ------------------------------------------------------------------ the remaining options
words = collections.Counter()
chars = set()
for t in corpus:
    t = unicodedata.normalize('NFD', t).lower()
    for w in re.findall(r"[^\W\d_]+", t):
        words[w] += 1
        chars.update(w)
keep = sorted(c for c in chars if ord(c) < 0x3000)  # CJK, emoji and the like are unknown
vocab = {"<unk>": 0, "<s>": 1, "</s>": 2}
for c in keep:
    vocab.setdefault(c, len(vocab))
    vocab.setdefault("##" + c, len(vocab))
for c in "0123456789'-.,!?:;\"()[]{}/\\@#$%^&*_+=<>|~`":
    vocab.setdefault(c, len(vocab))
    vocab.setdefault("##" + c, len(vocab))
merges = learn_merges(collections.Counter({w: c for w, c in words.items() if all(ch in keep for ch in w)}),
                      800, prefix="##")
for a, b in merges:
    vocab.setdefault(a + b[2:], len(vocab))
vocab.setdefault("invoice", len(vocab))  # reached only through ignore_merges
write('mixed.json', {
    "version": "1.0", "truncation": None, "padding": None,
    "added_tokens": [added(0, "<unk>"), added(1, "<s>"), added(2, "</s>"),
                     added(len(vocab), "<sep>", rstrip=True),
                     added(len(vocab) + 1, "Tuesday", special=False, normalized=True)],
    "normalizer": {"type": "Sequence", "normalizers": [
        {"type": "NFD"}, {"type": "Replace", "pattern": {"String": "\u2019"}, "content": "'"},
        {"type": "Replace", "pattern": {"Regex": "[0-9]{4,}"}, "content": "####"},
        {"type": "Lowercase"}]},
    "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
        {"type": "Split", "pattern": {"Regex": "\\s+"}, "behavior": "MergedWithNext", "invert": False},
        {"type": "Split", "pattern": {"Regex": "\\p{P}"}, "behavior": "Contiguous", "invert": False},
        {"type": "Split", "pattern": {"String": "'"}, "behavior": "MergedWithPrevious", "invert": False},
        {"type": "Split", "pattern": {"Regex": "\\s"}, "behavior": "Removed", "invert": False},
        {"type": "Split", "pattern": {"Regex": "\\d"}, "behavior": "Isolated", "invert": False}]},
    "post_processor": {"type": "Sequence", "processors": [
        {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": False, "use_regex": False},
        {"type": "TemplateProcessing",
         "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                    {"SpecialToken": {"id": "</s>", "type_id": 0}}],
         "pair": [{"Sequence": {"id": "A", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}}],
         "special_tokens": {"<s>": {"id": "<s>", "ids": [1], "tokens": ["<s>"]},
                            "</s>": {"id": "</s>", "ids": [2], "tokens": ["</s>"]}}}]},
    "decoder": {"type": "Sequence", "decoders": [
        {"type": "BPEDecoder", "suffix": "</w>"},
        {"type": "WordPiece", "prefix": "##", "cleanup": True},
        {"type": "Replace", "pattern": {"Regex": "\\s{2,}"}, "content": " "},
        {"type": "Strip", "content": " ", "start": 1, "stop": 1},
        {"type": "Fuse"}]},
    "model": {"type": "BPE", "dropout": None, "unk_token": "<unk>",
              "continuing_subword_prefix": "##", "end_of_word_suffix": None, "fuse_unk": True,
              "byte_fallback": False, "ignore_merges": True, "vocab": vocab,
              "merges": [a + " " + b for a, b in merges]}})
# ------------------------------------------------------------------ RoBERTa layout (byte-level BPE)
words = collections.Counter()
for t in corpus:
    for w in re.findall(r"'s|'t|'re|'ve|'m|'ll|'d| ?[^\W\d_]+| ?\d+| ?[^\s\w]+|\s+", t):
        words[bl(w)] += 1
vocab = {"<s>": 0, "<pad>": 1, "</s>": 2, "<unk>": 3}
for b in range(256):
    vocab.setdefault(byte_char[b], len(vocab))
merges = learn_merges(words, 1500)
for a, b in merges:
    vocab.setdefault(a + b, len(vocab))
mask = len(vocab)
vocab["<mask>"] = mask
write('roberta.json', {
    "version": "1.0", "truncation": None, "padding": None,
    "added_tokens": [added(0, "<s>"), added(1, "<pad>"), added(2, "</s>"), added(3, "<unk>"),
                     added(mask, "<mask>", normalized=True, lstrip=True)],
    "normalizer": None,
    "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
    "post_processor": {"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0],
                       "trim_offsets": True, "add_prefix_space": True},
    "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
    "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": "",
              "end_of_word_suffix": "", "fuse_unk": False, "byte_fallback": False,
              "vocab": vocab, "merges": [a + " " + b for a, b in merges]}})
print('written')
