#!/usr/bin/env python3
"""Writes tests/data/tokenizer/gemma_layout.json: a tokenizer.json of Gemma 3's layout (its
normalizer, pre-tokenizer, BPE model with byte fallback and fused unknowns, post-processor and
decoder, and its special tokens <pad> <eos> <bos> <unk> under Gemma's ids) with a vocabulary of
a few hundred tokens: the byte tokens, printable ASCII, the metaspace marker and the merges that
build a short list of English words. For tests that need Gemma's pipeline but not its 262,144
tokens, which take a good part of a second to load.

    /usr/bin/python3 tools/make_gemma_layout_tokenizer.py [OUT]
"""
import json
import os
import sys

MARK = "\u2581"  # the metaspace marker Gemma writes for a space
SPECIALS = ["<pad>", "<eos>", "<bos>", "<unk>"]
WORDS = """the and you are hey coming tonight we re meeting at my key do not share ok hello world
task classification query search result title none text file page document image photo
invoice receipt password secret account bank money code error report message chat email
name address phone date time meeting note list""".split()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, "..", "tests", "data", "tokenizer", "gemma_layout.json")
    vocab = {}

    def add(token):
        if token not in vocab:
            vocab[token] = len(vocab)

    for t in SPECIALS:
        add(t)
    for b in range(256):
        add("<0x%02X>" % b)
    add(MARK)
    for c in range(0x21, 0x7F):
        add(chr(c))
    merges = []
    for word in WORDS:
        for piece in (MARK + word, word):
            left = piece[0]
            for c in piece[1:]:
                if (left, c) not in merges and left + c not in vocab:
                    merges.append((left, c))
                add(left + c)
                left += c
    doc = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [
            {"id": vocab[t], "content": t, "single_word": False, "lstrip": False,
             "rstrip": False, "normalized": False, "special": True} for t in SPECIALS
        ],
        "normalizer": {"type": "Replace", "pattern": {"String": " "}, "content": MARK},
        "pre_tokenizer": {"type": "Split", "pattern": {"String": " "},
                          "behavior": "MergedWithPrevious", "invert": False},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "<bos>", "type_id": 0}},
                       {"Sequence": {"id": "A", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "<bos>", "type_id": 0}},
                     {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "<bos>", "type_id": 1}},
                     {"Sequence": {"id": "B", "type_id": 1}}],
            "special_tokens": {"<bos>": {"id": "<bos>", "ids": [vocab["<bos>"]],
                                         "tokens": ["<bos>"]}},
        },
        "decoder": {"type": "Sequence", "decoders": [
            {"type": "Replace", "pattern": {"String": MARK}, "content": " "},
            {"type": "ByteFallback"}, {"type": "Fuse"}]},
        "model": {"type": "BPE", "dropout": None, "unk_token": "<unk>",
                  "continuing_subword_prefix": None, "end_of_word_suffix": None,
                  "fuse_unk": True, "byte_fallback": True, "ignore_merges": False,
                  "vocab": vocab, "merges": [list(m) for m in merges]},
    }
    with open(out, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
