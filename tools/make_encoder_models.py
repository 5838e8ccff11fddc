#!/usr/bin/python3
"""Writes tiny text-encoder models whose outputs echo their inputs.

Run with Debian's python3-onnx and python3-numpy:
    /usr/bin/python3 tools/make_encoder_models.py tests/data/text_head

Every model takes int64 `input_ids` and `attention_mask` of shape [batch, tokens] (and, for one of
them, `token_type_ids`) and builds one echo row per text:

    [1, tokens, sum of the row's mask, ids[0..n), mask[0..m), token types or a filler ...]

Ids and masks are cut or right-padded with zeros to their slots. An encoder normalises its
vectors, so a test reads an echoed value back as row[j] / row[0].

  gemma_echo.onnx       `sentence_embedding` [batch, 768]: the echo in the first 256 values
                        (123 ids, 130 masks), then 512 values of 7.0 that a 256-value cut drops.
  gemma_narrow.onnx     `sentence_embedding` [batch, 200]: 100 ids, 97 masks.
  gemma_flat.onnx       `sentence_embedding` flattened to one dimension.
  gemma_one_row.onnx    `sentence_embedding` [1, 768]: the first text's row only.
  bert_echo.onnx        first output `last_hidden_state` [batch, tokens, 384]; token position s
                        holds the echo plus s, so only the first token gives the echo itself
                        (123 ids, 128 masks, 130 zeros).
  bert_echo_tt.onnx     the same with a `token_type_ids` input echoed in the last 130 values.

Two deterministic bag-of-tokens encoders give vectors that tests can predict: value k counts the
real tokens whose id modulo the width is k, so texts sharing tokens point the same way.

  gemma_bag.onnx        `sentence_embedding` [batch, 256] (ids modulo 256).
  bert_bag.onnx         `last_hidden_state` [batch, 1, 384] (ids modulo 384).
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper



def const(name, values, dtype=np.int64):
    return numpy_helper.from_array(np.array(values, dtype=dtype), name)


class Echo:
    """Collects the nodes that build an echo row [batch, width] from the inputs."""

    def __init__(self):
        self.nodes = []
        self.inits = [
            const("c0", [0]), const("c1", [1]), const("c2", [2]),
            const("axis1", [1]), const("s0", 0), const("s1", 1),
        ]
        self.n = 0
        self.node("Shape", ["input_ids"], ["shape"])
        self.node("Slice", ["shape", "c0", "c1"], ["batch"])       # [1]: batch
        self.node("Slice", ["shape", "c1", "c2"], ["tokens"])      # [1]: tokens
        self.node("Gather", ["shape", "s1"], ["tokens_scalar"], axis=0)
        self.node("Concat", ["batch", "c1"], ["shape_b1"], axis=0)  # [batch, 1]

    def node(self, op, ins, outs, **attrs):
        self.nodes.append(helper.make_node(op, ins, outs, **attrs))

    def fresh(self, stem):
        self.n += 1
        return f"{stem}_{self.n}"

    def filled(self, width, value):
        shape = self.fresh("shape")
        out = self.fresh("fill")
        self.inits.append(const(shape + "_w", [width]))
        self.node("Concat", ["batch", shape + "_w"], [shape], axis=0)
        self.node("ConstantOfShape", [shape], [out],
                  value=numpy_helper.from_array(np.array([value], dtype=np.float32)))
        return out

    def as_float(self, name):
        out = self.fresh(name + "_f")
        self.node("Cast", [name], [out], to=TensorProto.FLOAT)
        return out

    def slot(self, name, width):
        """The int64 input `name` as floats, cut or right-padded with zeros to `width` columns."""
        f = self.as_float(name)
        zeros = self.filled(width, 0.0)
        joined = self.fresh("joined")
        out = self.fresh("slot")
        self.inits.append(const(out + "_end", [width]))
        self.node("Concat", [f, zeros], [joined], axis=1)
        self.node("Slice", [joined, "c0", out + "_end", "axis1"], [out])
        return out

    def row(self, parts):
        """parts: ("ids", n) / ("mask", n) / ("tt", n) / ("fill", n, value)."""
        ones = self.filled(1, 1.0)
        tokens_f = self.as_float("tokens")
        tokens_col = self.fresh("tokens_col")
        self.node("Expand", [tokens_f, "shape_b1"], [tokens_col])
        mask_f = self.as_float("attention_mask")
        mask_sum = self.fresh("mask_sum")
        self.node("ReduceSum", [mask_f, "axis1"], [mask_sum], keepdims=1)
        cols = [ones, tokens_col, mask_sum]
        for p in parts:
            if p[0] == "ids":
                cols.append(self.slot("input_ids", p[1]))
            elif p[0] == "mask":
                cols.append(self.slot("attention_mask", p[1]))
            elif p[0] == "tt":
                cols.append(self.slot("token_type_ids", p[1]))
            else:
                cols.append(self.filled(p[1], p[2]))
        out = self.fresh("row")
        self.node("Concat", cols, [out], axis=1)
        return out


def inputs(with_tt):
    names = ["input_ids", "attention_mask"] + (["token_type_ids"] if with_tt else [])
    return [helper.make_tensor_value_info(n, TensorProto.INT64, ["batch", "tokens"])
            for n in names]


def save(nodes, inits, ins, outs, out_dir, name, opset=13):
    g = helper.make_graph(nodes, name.replace(".onnx", ""), ins, outs, inits)
    model = helper.make_model(g, opset_imports=[helper.make_opsetid("", opset)])
    onnx.checker.check_model(model)
    onnx.save_model(model, os.path.join(out_dir, name))


def gemma(out_dir, name, parts, shape_op=None):
    e = Echo()
    row = e.row(parts)
    out_shape = ["batch", sum(p[1] for p in parts) + 3]
    if shape_op == "flat":
        e.inits.append(const("minus1", [-1]))
        e.node("Reshape", [row, "minus1"], ["sentence_embedding"])
        out_shape = ["n"]
    elif shape_op == "one_row":
        e.node("Slice", [row, "c0", "c1", "c0"], ["sentence_embedding"])
        out_shape = [1, out_shape[1]]
    else:
        e.node("Identity", [row], ["sentence_embedding"])
    out = helper.make_tensor_value_info("sentence_embedding", TensorProto.FLOAT, out_shape)
    save(e.nodes, e.inits, inputs(False), [out], out_dir, name)


def bert(out_dir, name, with_tt):
    e = Echo()
    tail = ("tt", 130) if with_tt else ("fill", 130, 0.0)
    row = e.row([("ids", 123), ("mask", 128), tail])
    # hidden[b, s, :] = row[b, :] + s
    e.node("Unsqueeze", [row, "axis1"], ["row3"])
    e.node("Range", ["s0", "tokens_scalar", "s1"], ["positions"])
    e.node("Cast", ["positions"], ["positions_f"], to=TensorProto.FLOAT)
    e.inits.append(const("pos_shape", [1, -1, 1]))
    e.node("Reshape", ["positions_f", "pos_shape"], ["positions3"])
    e.node("Add", ["row3", "positions3"], ["last_hidden_state"])
    out = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT,
                                        ["batch", "tokens", 384])
    save(e.nodes, e.inits, inputs(with_tt), [out], out_dir, name)


def bag(out_dir, name, width, gemma_layout):
    """Counts of the real tokens by id modulo `width`: the mask values scattered with addition
    into a zero row, so that a run costs next to nothing beside the runtime's own overhead."""
    inits = [const("width", [width]), const("width_1", [width]), const("c0", [0]),
             const("c1", [1]), const("axis1", [1])]
    nodes = [
        helper.make_node("Shape", ["input_ids"], ["shape"]),
        helper.make_node("Slice", ["shape", "c0", "c1"], ["batch"]),
        helper.make_node("Concat", ["batch", "width_1"], ["row_shape"], axis=0),
        helper.make_node("ConstantOfShape", ["row_shape"], ["zeros"],
                         value=numpy_helper.from_array(np.array([0.0], dtype=np.float32))),
        helper.make_node("Mod", ["input_ids", "width"], ["bucket"]),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
    ]
    out_name = "sentence_embedding" if gemma_layout else "last_hidden_state"
    if gemma_layout:
        nodes.append(helper.make_node("ScatterElements", ["zeros", "bucket", "mask_f"], [out_name],
                                      axis=1, reduction="add"))
        shape = ["batch", width]
    else:
        nodes.append(helper.make_node("ScatterElements", ["zeros", "bucket", "mask_f"], ["counts"],
                                      axis=1, reduction="add"))
        nodes.append(helper.make_node("Unsqueeze", ["counts", "axis1"], [out_name]))
        shape = ["batch", 1, width]
    out = helper.make_tensor_value_info(out_name, TensorProto.FLOAT, shape)
    save(nodes, inits, inputs(False), [out], out_dir, name, opset=16)


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else "tests/data/text_head"
    os.makedirs(out_dir, exist_ok=True)
    wide = [("ids", 123), ("mask", 130), ("fill", 512, 7.0)]
    gemma(out_dir, "gemma_echo.onnx", wide)
    gemma(out_dir, "gemma_narrow.onnx", [("ids", 100), ("mask", 97)])
    gemma(out_dir, "gemma_flat.onnx", wide, "flat")
    gemma(out_dir, "gemma_one_row.onnx", wide, "one_row")
    bert(out_dir, "bert_echo.onnx", False)
    bert(out_dir, "bert_echo_tt.onnx", True)
    bag(out_dir, "gemma_bag.onnx", 256, True)
    bag(out_dir, "bert_bag.onnx", 384, False)


if __name__ == "__main__":
    main()
