#!/usr/bin/python3
"""Writes tiny image-head models and a CLIP-layout tokenizer for the tests.

Run with Debian's python3-onnx and python3-numpy:
    /usr/bin/python3 tools/make_image_models.py tests/data/image_head

  vision_echo.onnx      a vision tower: `pixel_values` [1, 3, h, w] -> `image_embeds`
                        [1, 1 + 3 h w] = [1, the input flattened]; a normalised row gives the
                        input tensor back as row[j] / row[0].
  vision_fixed.onnx     a vision tower whose output is [1, 4] = [1, 0, 0, 0] whatever the image,
                        so the logit of prompt row r is 100 x the first value of row r.
  vision_fixed8.onnx    the same eight values wide, [1, 8] = [1, 0, ..., 0]: as wide as the rows
                        of text_echo.onnx.
  clip_echo.onnx        a whole CLIP model: `input_ids` [P, W], `pixel_values` [1, 3, h, w] and
                        `attention_mask` [P, W] -> `logits_per_image` [1, P] = each row's mask
                        sum, and `image_embeds` [1, 3 + 2 P W] = the three channel means of the
                        pixels, then the ids and the mask, row-major, as floats.
  clip_no_embeds.onnx   the same without `image_embeds`.
  text_echo.onnx        a text tower: `input_ids` [N, T] -> `text_embeds` [N, 8] = the first
                        eight ids of each row plus 1, as floats.
  text_flat.onnx        a text tower whose output has one dimension: [N].
  clip_tokenizer.json   a byte-level BPE tokenizer in CLIP's layout (lower-casing, "</w>" word
                        ends, <|startoftext|> and <|endoftext|> around each text); byte b is
                        token b, b followed by </w> is 256 + b, the merges t+h and th+e</w> give
                        512 and 513, and the two special tokens are 514 and 515 (CLIP's own are
                        49406 and 49407: here the end token differs from the filler 49407).
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

from byte_level import byte_alphabet

OPSET = [helper.make_opsetid("", 13)]


def const(name, values, dtype=np.int64):
    return numpy_helper.from_array(np.array(values, dtype=dtype), name)


def save(nodes, inits, ins, outs, out_dir, name):
    g = helper.make_graph(nodes, name.replace(".onnx", ""), ins, outs, inits)
    model = helper.make_model(g, opset_imports=OPSET)
    onnx.checker.check_model(model)
    # Every initializer stays inside the model file.
    onnx.save_model(model, os.path.join(out_dir, name), save_as_external_data=False)


def pixels_input():
    return helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, 3, "h", "w"])


def ids_input(name):
    return helper.make_tensor_value_info(name, TensorProto.INT64, ["rows", "tokens"])


def vision_echo(out_dir):
    nodes = [
        helper.make_node("Reshape", ["pixel_values", "flat_shape"], ["flat"]),
        helper.make_node("Concat", ["one", "flat"], ["image_embeds"], axis=1),
    ]
    inits = [const("flat_shape", [1, -1]), const("one", [[1.0]], np.float32)]
    out = helper.make_tensor_value_info("image_embeds", TensorProto.FLOAT, [1, "n"])
    save(nodes, inits, [pixels_input()], [out], out_dir, "vision_echo.onnx")


def vision_fixed(out_dir, name, width):
    nodes = [
        helper.make_node("ReduceSum", ["pixel_values"], ["total"], keepdims=0),
        helper.make_node("Mul", ["total", "zero"], ["nothing"]),
        helper.make_node("Add", ["fixed", "nothing"], ["image_embeds"]),
    ]
    fixed = [[1.0] + [0.0] * (width - 1)]
    inits = [const("zero", 0.0, np.float32), const("fixed", fixed, np.float32)]
    out = helper.make_tensor_value_info("image_embeds", TensorProto.FLOAT, [1, width])
    save(nodes, inits, [pixels_input()], [out], out_dir, name)


def clip(out_dir, name, with_embeds):
    nodes = [
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("ReduceSum", ["mask_f", "axis1"], ["mask_sum"], keepdims=0),
        helper.make_node("Unsqueeze", ["mask_sum", "axis0"], ["logits_per_image"]),
    ]
    inits = [const("axis0", [0]), const("axis1", [1]), const("flat_shape", [1, -1])]
    outs = [helper.make_tensor_value_info("logits_per_image", TensorProto.FLOAT, [1, "rows"])]
    if with_embeds:
        nodes += [
            helper.make_node("ReduceMean", ["pixel_values"], ["means"], axes=[0, 2, 3], keepdims=0),
            helper.make_node("Reshape", ["means", "flat_shape"], ["means_row"]),
            helper.make_node("Cast", ["input_ids"], ["ids_f"], to=TensorProto.FLOAT),
            helper.make_node("Reshape", ["ids_f", "flat_shape"], ["ids_row"]),
            helper.make_node("Reshape", ["mask_f", "flat_shape"], ["mask_row"]),
            helper.make_node("Concat", ["means_row", "ids_row", "mask_row"], ["image_embeds"],
                             axis=1),
        ]
        outs.append(helper.make_tensor_value_info("image_embeds", TensorProto.FLOAT, [1, "n"]))
    else:
        # The pixels and ids still reach the graph, as in a real model.
        nodes += [
            helper.make_node("ReduceSum", ["pixel_values"], ["px_total"], keepdims=0),
            helper.make_node("Cast", ["input_ids"], ["ids_f"], to=TensorProto.FLOAT),
            helper.make_node("ReduceSum", ["ids_f"], ["ids_total"], keepdims=0),
            helper.make_node("Add", ["px_total", "ids_total"], ["text_embeds"]),
        ]
        outs.append(helper.make_tensor_value_info("text_embeds", TensorProto.FLOAT, []))
    ins = [ids_input("input_ids"), pixels_input(), ids_input("attention_mask")]
    save(nodes, inits, ins, outs, out_dir, name)


def text_tower(out_dir, name, flat):
    nodes = [
        helper.make_node("Slice", ["input_ids", "c0", "c8", "axis1"], ["first8"]),
        helper.make_node("Cast", ["first8"], ["first8_f"], to=TensorProto.FLOAT),
        helper.make_node("Add", ["first8_f", "one"], ["rows8"]),
    ]
    inits = [const("c0", [0]), const("c8", [8]), const("axis1", [1]),
             const("one", 1.0, np.float32)]
    if flat:
        nodes.append(helper.make_node("ReduceSum", ["rows8", "axis1"], ["text_embeds"], keepdims=0))
        out = helper.make_tensor_value_info("text_embeds", TensorProto.FLOAT, ["rows"])
    else:
        nodes.append(helper.make_node("Identity", ["rows8"], ["text_embeds"]))
        out = helper.make_tensor_value_info("text_embeds", TensorProto.FLOAT, ["rows", 8])
    save(nodes, inits, [ids_input("input_ids")], [out], out_dir, name)


def clip_tokenizer(out_dir):
    alphabet = byte_alphabet()
    vocab = {}
    for ch in alphabet:
        vocab[ch] = len(vocab)
    for ch in alphabet:
        vocab[ch + "</w>"] = len(vocab)
    vocab["th"] = len(vocab)
    vocab["the</w>"] = len(vocab)
    vocab["<|startoftext|>"] = len(vocab)
    vocab["<|endoftext|>"] = len(vocab)
    special = {"single_word": False, "lstrip": False, "rstrip": False, "normalized": False,
               "special": True}
    doc = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [dict(id=514, content="<|startoftext|>", **special),
                         dict(id=515, content="<|endoftext|>", **special)],
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "NFC"},
            {"type": "Replace", "pattern": {"Regex": "\\s+"}, "content": " "},
            {"type": "Lowercase"}]},
        "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
            {"type": "Split", "pattern": {"Regex": "<\\|startoftext\\|>|<\\|endoftext\\|>|'s|'t|'re|'ve|'m|'ll|'d|[\\p{L}]+|[\\p{N}]|[^\\s\\p{L}\\p{N}]+"},
             "behavior": "Removed", "invert": True},
            {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True,
             "use_regex": False}]},
        "post_processor": {"type": "RobertaProcessing", "sep": ["<|endoftext|>", 515],
                           "cls": ["<|startoftext|>", 514], "trim_offsets": False,
                           "add_prefix_space": False},
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True,
                    "use_regex": True},
        "model": {"type": "BPE", "dropout": None, "unk_token": "<|endoftext|>",
                  "continuing_subword_prefix": "", "end_of_word_suffix": "</w>",
                  "fuse_unk": False, "byte_fallback": False, "vocab": vocab,
                  "merges": ["t h", "th e</w>"]},
    }
    with open(os.path.join(out_dir, "clip_tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False)


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else "tests/data/image_head"
    os.makedirs(out_dir, exist_ok=True)
    vision_echo(out_dir)
    vision_fixed(out_dir, "vision_fixed.onnx", 4)
    vision_fixed(out_dir, "vision_fixed8.onnx", 8)
    clip(out_dir, "clip_echo.onnx", True)
    clip(out_dir, "clip_no_embeds.onnx", False)
    text_tower(out_dir, "text_echo.onnx", False)
    text_tower(out_dir, "text_flat.onnx", True)
    clip_tokenizer(out_dir)


if __name__ == "__main__":
    main()
