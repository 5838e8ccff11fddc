#!/usr/bin/python3
"""Writes the tiny ONNX models the session tests run.

Run with Debian's python3-onnx and python3-numpy:
    /usr/bin/python3 tools/make_test_models.py tests/data/onnx
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]


def save(model, out_dir, name, external=None):
    onnx.checker.check_model(model)
    path = os.path.join(out_dir, name)
    if external:
        # Every initializer goes to one weights file beside the model.
        onnx.save_model(model, path, save_as_external_data=True,
                        all_tensors_to_one_file=True, location=external,
                        size_threshold=0)
    else:
        onnx.save_model(model, path)


def affine(out_dir):
    # y = x * 2 + 1 and s = sum of each row; x is [batch, 3].
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, ["batch", 3])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, ["batch", 3])
    s = helper.make_tensor_value_info("s", TensorProto.FLOAT, ["batch", 1])
    two = numpy_helper.from_array(np.array(2.0, dtype=np.float32), "two")
    one = numpy_helper.from_array(np.array(1.0, dtype=np.float32), "one")
    axes = numpy_helper.from_array(np.array([1], dtype=np.int64), "axes")
    nodes = [
        helper.make_node("Mul", ["x", "two"], ["x2"]),
        helper.make_node("Add", ["x2", "one"], ["y"]),
        helper.make_node("ReduceSum", ["x", "axes"], ["s"], keepdims=1),
    ]
    g = helper.make_graph(nodes, "affine", [x], [y, s], [two, one, axes])
    save(helper.make_model(g, opset_imports=OPSET), out_dir, "affine.onnx")


def external_weights(out_dir):
    # z = x @ W with W [4, 2] stored in external.onnx_data.
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 4])
    z = helper.make_tensor_value_info("z", TensorProto.FLOAT, [1, 2])
    w = numpy_helper.from_array(
        np.array([[1, 0], [0, 1], [1, 1], [2, -1]], dtype=np.float32), "W")
    g = helper.make_graph([helper.make_node("MatMul", ["x", "W"], ["z"])],
                          "external", [x], [z], [w])
    save(helper.make_model(g, opset_imports=OPSET), out_dir, "external.onnx",
         external="external.onnx_data")


def int64_io(out_dir):
    # emb = table[ids] (f32 [1, n, 2]); next = ids + 1 (i64); best = argmax of emb's first column.
    ids = helper.make_tensor_value_info("ids", TensorProto.INT64, [1, "n"])
    emb = helper.make_tensor_value_info("emb", TensorProto.FLOAT, [1, "n", 2])
    nxt = helper.make_tensor_value_info("next", TensorProto.INT64, [1, "n"])
    table = numpy_helper.from_array(
        np.arange(20, dtype=np.float32).reshape(10, 2), "table")
    one = numpy_helper.from_array(np.array(1, dtype=np.int64), "one")
    nodes = [
        helper.make_node("Gather", ["table", "ids"], ["emb"], axis=0),
        helper.make_node("Add", ["ids", "one"], ["next"]),
    ]
    g = helper.make_graph(nodes, "int64_io", [ids], [emb, nxt], [table, one])
    save(helper.make_model(g, opset_imports=OPSET), out_dir, "int64_io.onnx")


def half(out_dir):
    # wide = float(h); back = h * 2 in half precision.
    h = helper.make_tensor_value_info("h", TensorProto.FLOAT16, ["n"])
    wide = helper.make_tensor_value_info("wide", TensorProto.FLOAT, ["n"])
    back = helper.make_tensor_value_info("back", TensorProto.FLOAT16, ["n"])
    nodes = [
        helper.make_node("Cast", ["h"], ["wide"], to=TensorProto.FLOAT),
        helper.make_node("Add", ["h", "h"], ["back"]),
    ]
    g = helper.make_graph(nodes, "half", [h], [wide, back])
    save(helper.make_model(g, opset_imports=OPSET), out_dir, "half.onnx")


def concat_past(out_dir):
    # out = concat(past, x) along axis 1, as a growing per-step state does.
    past = helper.make_tensor_value_info("past", TensorProto.FLOAT, [1, "p", 2])
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 1, 2])
    out = helper.make_tensor_value_info("out", TensorProto.FLOAT, [1, "q", 2])
    g = helper.make_graph([helper.make_node("Concat", ["past", "x"], ["out"], axis=1)],
                          "concat_past", [past, x], [out])
    save(helper.make_model(g, opset_imports=OPSET), out_dir, "concat_past.onnx")


def flat_map(out_dir):
    # m = mean of x over its channels, without keeping that axis: [1, 3, H, W] in, [1, H, W]
    # out, a text detector's map that lost a dimension.
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, "h", "w"])
    m = helper.make_tensor_value_info("m", TensorProto.FLOAT, [1, "h", "w"])
    g = helper.make_graph([helper.make_node("ReduceMean", ["x"], ["m"], axes=[1], keepdims=0)],
                          "flat_map", [x], [m])
    save(helper.make_model(g, opset_imports=OPSET), out_dir, "flat_map.onnx")


def fixed_class_recognizer(out_dir, name, classes, winner):
    # A line recognizer that reads nothing: one time step per input column, and at every step
    # the class `winner` scores 1 and every other class 0. [1, 3, 48, W] in, [1, W, classes]
    # out; the class count need not match any keys file.
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, 48, "w"])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, "w", classes])
    shape = numpy_helper.from_array(np.array([1, -1, 1], dtype=np.int64), "shape")
    weight = numpy_helper.from_array(np.zeros((1, classes), dtype=np.float32), "weight")
    bias = np.zeros(classes, dtype=np.float32)
    bias[winner] = 1.0
    bias = numpy_helper.from_array(bias, "bias")
    nodes = [
        helper.make_node("ReduceMean", ["x"], ["m"], axes=[1, 2], keepdims=1),
        helper.make_node("Reshape", ["m", "shape"], ["column"]),
        helper.make_node("MatMul", ["column", "weight"], ["zero"]),
        helper.make_node("Add", ["zero", "bias"], ["y"]),
    ]
    g = helper.make_graph(nodes, name, [x], [y], [shape, weight, bias])
    save(helper.make_model(g, opset_imports=OPSET), out_dir, name + ".onnx")


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else "tests/data/onnx"
    os.makedirs(out_dir, exist_ok=True)
    affine(out_dir)
    external_weights(out_dir)
    int64_io(out_dir)
    half(out_dir)
    concat_past(out_dir)
    flat_map(out_dir)
    # Fewer classes than the PP-OCR keys (class 2 wins), and more (the last of 7000 wins).
    fixed_class_recognizer(out_dir, "rec_3_classes", 3, 2)
    fixed_class_recognizer(out_dir, "rec_7000_classes", 7000, 6999)


if __name__ == "__main__":
    main()
