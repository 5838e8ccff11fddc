#!/usr/bin/python3
"""Writes the tiny labeler model set used by the tests into tests/data/labeler/.

The graphs have the names, element types and shapes of the real vision-language export, but
compute something the tests can check:

  embed*.onnx    input_ids [1, n] -> inputs_embeds [1, n, W]: column 1 holds the id, the rest 0
                 (W = 1024; embed_short has W = 512).
  vision*.onnx   pixel_values [P, 1536], image_grid_thw [1, 3] -> image_features [P / 4, W]:
                 column 0 is 1, columns 1.. are every sixth value of the token's four patches
                 (so column 1 + 256 q is the first red value of patch q of the merge block).
  decoder_*.onnx the merged decoder with all 48 state inputs and outputs. Keys and values grow by
                 the run's token count; the recurrent state of layer 0 counts the one-token runs
                 since the last longer run; the convolution state of layer 0 accumulates, per
                 run, the attention-mask length, 1, the token count and the first temporal
                 position (elements 0 to 3). The logits are one-hot (shape [1, 1, V];
                 decoder_rows has one row per input token, the earlier rows pointing at the
                 next id) at the id that a script gives for the count: a script entry >= 0 is
                 that id, -1 the mask length, -2 the first temporal position, -3 the cached
                 length of layer 3 before the run, -4 the number of image tokens among the
                 inputs (column 0 sums), -5 the id held by the last input embedding.
                 decoder_swell returns the convolution state of layer 1 twice as long as it was
                 fed in, at every run; decoder_openstate declares that state's last size open.
                 The state inputs declare a batch of 1 and an open number of cached tokens,
                 except where decoder_openbatch leaves every state's batch size open.
  tokenizer.json a byte-level tokenizer without merges (one token per byte, id = byte value) with
                 the model's chat and vision markers at their real ids.

Run with /usr/bin/python3 (Debian python3-onnx and python3-numpy).
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

from byte_level import byte_alphabet

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "labeler")
VOCAB = 248070
HIDDEN = 1024
LAYERS = 24
OPSET = [helper.make_opsetid("", 17)]


def save(model, name):
    onnx.checker.check_model(model)
    onnx.save_model(model, os.path.join(OUT, name), save_as_external_data=False)


class G:
    def __init__(self):
        self.nodes, self.inits, self.n = [], [], 0

    def const(self, arr):
        self.n += 1
        name = f"c{self.n}"
        self.inits.append(numpy_helper.from_array(np.asarray(arr), name))
        return name

    def op(self, op, inputs, out=None, **attrs):
        self.n += 1
        out = out or f"t{self.n}"
        self.nodes.append(helper.make_node(op, inputs, [out], **attrs))
        return out

    def scalar_of(self, x, index):
        """Element `index` of a 1-D tensor as a 1-element 1-D tensor."""
        return self.op("Gather", [x, self.const(np.array([index], np.int64))], axis=0)


def embedder(width, name):
    g = G()
    e = np.zeros([width], np.float32)
    e[1] = 1.0
    ids = g.op("Unsqueeze", [g.op("Cast", ["input_ids"], to=TensorProto.FLOAT),
                             g.const(np.array([-1], np.int64))])
    g.op("Mul", [ids, g.const(e)], out="inputs_embeds")
    graph = helper.make_graph(
        g.nodes, "embed",
        [helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "n"])],
        [helper.make_tensor_value_info("inputs_embeds", TensorProto.FLOAT, [1, "n", width])],
        g.inits)
    save(helper.make_model(graph, opset_imports=OPSET), name)


def vision(width, name):
    g = G()
    rows = g.op("Reshape", ["pixel_values", g.const(np.array([-1, 6144], np.int64))])
    every6 = g.op("Slice", [rows, g.const(np.array([0], np.int64)), g.const(np.array([6144], np.int64)),
                            g.const(np.array([1], np.int64)), g.const(np.array([6], np.int64))])
    rest = g.op("Slice", [every6, g.const(np.array([0], np.int64)),
                          g.const(np.array([width - 1], np.int64)), g.const(np.array([1], np.int64))])
    first = g.op("Slice", [rows, g.const(np.array([0], np.int64)), g.const(np.array([1], np.int64)),
                           g.const(np.array([1], np.int64))])
    grid = g.op("ReduceSum", [g.op("Cast", ["image_grid_thw"], to=TensorProto.FLOAT)], keepdims=0)
    ones = g.op("Add", [g.op("Mul", [first, g.const(np.float32(0))]), g.const(np.float32(1))])
    ones = g.op("Add", [ones, g.op("Mul", [grid, g.const(np.float32(0))])])
    g.op("Concat", [ones, rest], out="image_features", axis=1)
    graph = helper.make_graph(
        g.nodes, "vision",
        [helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, ["P", 1536]),
         helper.make_tensor_value_info("image_grid_thw", TensorProto.INT64, [1, 3])],
        [helper.make_tensor_value_info("image_features", TensorProto.FLOAT, ["T", width])],
        g.inits)
    save(helper.make_model(graph, opset_imports=OPSET), name)


def decoder(name, script, rank2=False, nogrow=False, f32state=False, tie=False, rows=False,
            swell=False, open_state=False, open_batch=False):
    g = G()
    i64 = lambda v: g.const(np.array(v, np.int64))
    batch = "batch" if open_batch else 1
    inputs = [
        helper.make_tensor_value_info("inputs_embeds", TensorProto.FLOAT, [1, "n", HIDDEN]),
        helper.make_tensor_value_info("attention_mask", TensorProto.INT64, [1, "L"]),
        helper.make_tensor_value_info("position_ids", TensorProto.INT64, [3, 1, "n"]),
    ]
    outputs = [helper.make_tensor_value_info(
        "logits", TensorProto.FLOAT16, [1, VOCAB] if rank2 else [1, "n" if rows else 1, VOCAB])]
    n = g.scalar_of(g.op("Shape", ["inputs_embeds"]), 1)
    mask_len = g.scalar_of(g.op("Shape", ["attention_mask"]), 1)
    pos0 = g.scalar_of(g.op("Reshape", ["position_ids", i64([-1])]), 0)
    past3 = g.scalar_of(g.op("Shape", ["past_key_values.3.key"]), 2)
    col0 = g.op("Slice", ["inputs_embeds", i64([0]), i64([1]), i64([2])])
    images = g.op("Cast", [g.op("Round", [g.op("ReduceSum", [col0], keepdims=0)])], to=TensorProto.INT64)
    images = g.op("Reshape", [images, i64([1])])
    last = g.op("Slice", ["inputs_embeds", i64([-1, 1]), i64([2**62, 2]), i64([1, 2])])
    last_id = g.op("Reshape", [g.op("Cast", [g.op("Round", [last])], to=TensorProto.INT64), i64([1])])

    # The step counter in the recurrent state of layer 0.
    old = g.op("Cast", [g.scalar_of(g.op("Reshape", ["past_recurrent.0", i64([-1])]), 0)],
               to=TensorProto.INT64)
    one = i64([1])
    count = g.op("Where", [g.op("Equal", [n, one]), g.op("Add", [old, one]), i64([0])])

    table = np.array(script, np.int64)
    code = g.op("Gather", [g.const(table), g.op("Min", [count, i64([len(script) - 1])])], axis=0)
    echo = g.op("Concat", [mask_len, pos0, past3, images, last_id], axis=0)
    which = g.op("Max", [g.op("Sub", [g.op("Neg", [code]), one]), i64([0])])
    which = g.op("Min", [which, i64([4])])
    tok = g.op("Where", [g.op("GreaterOrEqual", [code, i64([0])]), code,
                         g.op("Gather", [echo, which], axis=0)])
    ids = g.op("Range", [g.const(np.int64(0)), g.const(np.int64(VOCAB)), g.const(np.int64(1))])
    hot = g.op("Cast", [g.op("Equal", [ids, tok])], to=TensorProto.FLOAT16)
    if tie:
        hot = g.op("Add", [hot, g.op("Cast", [g.op("Equal", [ids, g.op("Add", [tok, one])])],
                                     to=TensorProto.FLOAT16)])
    if rows:
        # One row per input token; every row but the last points at the next id.
        other = g.op("Cast", [g.op("Equal", [ids, g.op("Add", [tok, one])])], to=TensorProto.FLOAT16)
        shape = g.op("Concat", [one, g.op("Sub", [n, one]), i64([VOCAB])], axis=0)
        others = g.op("Expand", [g.op("Reshape", [other, i64([1, 1, VOCAB])]), shape])
        g.op("Concat", [others, g.op("Reshape", [hot, i64([1, 1, VOCAB])])], out="logits", axis=1)
    else:
        g.op("Reshape", [hot, i64([1, VOCAB] if rank2 else [1, 1, VOCAB])], out="logits")

    as_f16 = lambda x: g.op("Cast", [g.op("Cast", [x], to=TensorProto.FLOAT)], to=TensorProto.FLOAT16)
    for layer in range(LAYERS):
        if (layer + 1) % 4 == 0:
            for part in ("key", "value"):
                past, present = f"past_key_values.{layer}.{part}", f"present.{layer}.{part}"
                inputs.append(helper.make_tensor_value_info(past, TensorProto.FLOAT16,
                                                            [batch, 2, "p", 256]))
                outputs.append(helper.make_tensor_value_info(present, TensorProto.FLOAT16, [1, 2, "q", 256]))
                if nogrow:
                    g.op("Identity", [past], out=present)
                else:
                    shape = g.op("Concat", [i64([1, 2]), n, i64([256])], axis=0)
                    new = g.op("Expand", [g.const(np.array(0, np.float16)), shape])
                    g.op("Concat", [past, new], out=present, axis=2)
        else:
            conv, rec = f"past_conv.{layer}", f"past_recurrent.{layer}"
            # decoder_swell returns the convolution state of layer 1 doubled by every run;
            # decoder_openstate declares its last size open.
            swells = swell and layer == 1
            opens = open_state and layer == 1
            inputs.append(helper.make_tensor_value_info(conv, TensorProto.FLOAT16,
                                                        [batch, 6144, "c" if opens else 4]))
            inputs.append(helper.make_tensor_value_info(rec, TensorProto.FLOAT16,
                                                        [batch, 16, 128, 128]))
            conv_type = TensorProto.FLOAT if (f32state and layer == 5) else TensorProto.FLOAT16
            outputs.append(helper.make_tensor_value_info(f"present_conv.{layer}", conv_type,
                                                         [1, 6144, "d" if swells else 4]))
            outputs.append(helper.make_tensor_value_info(f"present_recurrent.{layer}", TensorProto.FLOAT16,
                                                         [1, 16, 128, 128]))
            if layer == 0:
                delta = g.op("Concat", [as_f16(mask_len), g.const(np.array([1], np.float16)), as_f16(n),
                                        as_f16(pos0), g.op("Expand", [g.const(np.array([0], np.float16)), i64([24572])])], axis=0)
                g.op("Add", [conv, g.op("Reshape", [delta, i64([1, 6144, 4])])], out="present_conv.0")
                g.op("Expand", [g.op("Reshape", [as_f16(count), i64([])]), i64([1, 16, 128, 128])],
                     out="present_recurrent.0")
            else:
                if swells:
                    g.op("Concat", [conv, conv], out=f"present_conv.{layer}", axis=2)
                elif conv_type == TensorProto.FLOAT:
                    g.op("Cast", [conv], out=f"present_conv.{layer}", to=TensorProto.FLOAT)
                else:
                    g.op("Identity", [conv], out=f"present_conv.{layer}")
                g.op("Identity", [rec], out=f"present_recurrent.{layer}")
    graph = helper.make_graph(g.nodes, "decoder", inputs, outputs, g.inits)
    save(helper.make_model(graph, opset_imports=OPSET), name)


MARKERS = [(248044, "<|endoftext|>"), (248045, "<|im_start|>"), (248046, "<|im_end|>"),
           (248053, "<|vision_start|>"), (248054, "<|vision_end|>"), (248056, "<|image_pad|>"),
           (248068, "<think>"), (248069, "</think>")]


def tokenizer():
    chars = dict(enumerate(byte_alphabet()))
    vocab = {chars[b]: b for b in range(256)}
    added = [{"id": i, "content": c, "single_word": False, "lstrip": False, "rstrip": False,
              "normalized": False, "special": True} for i, c in MARKERS]
    level = {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": False, "use_regex": False}
    doc = {"version": "1.0", "truncation": None, "padding": None, "added_tokens": added,
           "normalizer": None, "pre_tokenizer": level, "post_processor": level, "decoder": level,
           "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": None,
                     "end_of_word_suffix": None, "fuse_unk": False, "byte_fallback": False,
                     "ignore_merges": False, "vocab": vocab, "merges": []}}
    with open(os.path.join(OUT, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False)


def text(s):
    return list(s.encode("utf-8"))


END = 248046
# Short enough for the image limit of 48 new tokens (one byte each here).
REPLY = '{"title":" Cat ","tags":["Big Cat","data"]}'
SECRET_TITLE = '{"title": "AKIAIOSFODNN7EXAMPLE", "tags": []}'


def main():
    os.makedirs(OUT, exist_ok=True)
    tokenizer()
    embedder(HIDDEN, "embed.onnx")
    embedder(512, "embed_short.onnx")
    vision(HIDDEN, "vision.onnx")
    vision(512, "vision_short.onnx")
    decoder("decoder_reply.onnx", text("> " + REPLY + " <") + [END])
    decoder("decoder_prose.onnx", text("no label here") + [END])
    decoder("decoder_secret.onnx", text(SECRET_TITLE) + [248044])
    decoder("decoder_probe.onnx", [-1, -2, -3, -5, END])
    decoder("decoder_image.onnx", [-4, -2, END])
    decoder("decoder_stop.onnx", [END])
    decoder("decoder_loop.onnx", [ord("a")])
    decoder("decoder_tie.onnx", [ord("x"), END], tie=True)
    decoder("decoder_rows.onnx", [ord("x"), ord("x"), END], rows=True)
    decoder("decoder_rank2.onnx", [END], rank2=True)
    decoder("decoder_nogrow.onnx", [ord("a"), END], nogrow=True)
    decoder("decoder_f32state.onnx", [ord("a"), END], f32state=True)
    decoder("decoder_swell.onnx", [ord("a"), ord("a"), ord("a"), END], swell=True)
    decoder("decoder_openstate.onnx", [END], open_state=True)
    decoder("decoder_openbatch.onnx", [ord("a"), END], open_batch=True)
    decoder("decoder_badutf8.onnx", text('{"title": "caf') + [0xFF] + text('", "tags": ["ok"]}') + [END])


if __name__ == "__main__":
    sys.exit(main())
