// Model sessions and tensors on the started ONNX runtime.
//
// Every model is opened the same way: one session per model file, graph-optimisation level 3,
// a chosen intra-operator thread count, the runtime's default CPU execution. Inputs are tensors
// over caller-owned buffers (the buffer must outlive the run) or empty tensors allocated by the
// runtime; outputs come back by name or by position and are copied out with their shapes
// checked against their element counts. The runtime must be started (onnx/runtime.h) first.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk::onnx {

// The error's message, unchanged; releases `status`. A null status gives "".
std::string onnx_error_text(OrtStatus* status);

// One runtime value (usually a tensor); move-only, released with the object.
class Value {
 public:
  Value() = default;
  explicit Value(OrtValue* v) : v_(v) {}
  Value(Value&& o) noexcept : v_(o.v_) { o.v_ = nullptr; }
  Value& operator=(Value&& o) noexcept;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value();

  OrtValue* get() const { return v_; }
  explicit operator bool() const { return v_ != nullptr; }

 private:
  OrtValue* v_ = nullptr;
};

// Tensors over caller buffers: the element count must equal the product of `shape` (all dims
// non-negative). The runtime reads the buffer in place; keep it alive while the value is used.
Result<Value> tensor_f32(std::span<float> data, std::span<const int64_t> shape);
Result<Value> tensor_f16(std::span<uint16_t> data, std::span<const int64_t> shape);  // IEEE half bits
Result<Value> tensor_i64(std::span<int64_t> data, std::span<const int64_t> shape);
// A tensor allocated by the runtime's default allocator, for shapes holding no element (for
// example an empty past-state input [1, 8, 0, 64]). Non-empty shapes are refused.
Result<Value> empty_tensor(ONNXTensorElementDataType type, std::span<const int64_t> shape);

// An output copied out of the runtime: row-major data with its shape.
template <class T>
struct Tensor {
  std::vector<int64_t> shape;
  std::vector<T> data;

  // Dimension i, or nothing when the tensor has fewer dimensions.
  std::optional<int64_t> dim(size_t i) const {
    return i < shape.size() ? std::optional<int64_t>(shape[i]) : std::nullopt;
  }
};
using TensorF32 = Tensor<float>;

// Copies a 32-bit float tensor; the runtime's error when the value is not one.
Result<TensorF32> output_to_f32(const Value& value);
// A float16 tensor's shape and elements read in place (IEEE half bits), valid while `value`
// lives: for taking a part of a large output without copying the whole of it.
struct F16View {
  std::vector<int64_t> shape;
  std::span<const uint16_t> data;
};
Result<F16View> view_f16(const Value& value);

// An IEEE 754 half-precision value widened to 32 bits (exactly; NaN and infinities kept).
float f16_to_f32(uint16_t h);

// The outputs of one run, reachable by name or by position.
class Outputs {
 public:
  Outputs(std::vector<std::string> names, std::vector<Value> values)
      : names_(std::move(names)), values_(std::move(values)) {}
  size_t size() const { return values_.size(); }
  // Error "model output `{}` missing" / "model output {} missing (the model has {})".
  Result<const Value*> get(std::string_view name) const;
  Result<const Value*> at(size_t index) const;
  // Takes ownership of one output (for state fed back into the next run).
  Result<Value> take(std::string_view name);

 private:
  std::vector<std::string> names_;
  std::vector<Value> values_;
};

struct NamedInput {
  std::string_view name;
  const Value* value;
};

// One loaded model. Move-only; the runtime session is released with it. run() is const and may be
// called on one Session from several threads at once (the runtime allows concurrent runs of a
// session; each call gets its own outputs); moving or destroying it needs it to itself.
class Session {
 public:
  Session() = default;
  Session(Session&& o) noexcept;
  Session& operator=(Session&& o) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  const std::vector<std::string>& input_names() const { return inputs_; }
  const std::vector<std::string>& output_names() const { return outputs_; }
  bool has_output(std::string_view name) const;
  // The shape the model declares for input or output `name`, -1 for an axis without a fixed
  // size; nothing when there is no such input or output or it is not a tensor.
  std::optional<std::vector<int64_t>> declared_input_shape(std::string_view name) const;
  std::optional<std::vector<int64_t>> declared_output_shape(std::string_view name) const;

  // Runs the model. `wanted` names the outputs to compute, in the order they come back; empty
  // means every output in the model's order. Errors are the runtime's message.
  Result<Outputs> run(std::span<const NamedInput> inputs,
                      std::span<const std::string> wanted = {}) const;

  OrtSession* get() const { return s_; }

 private:
  friend Result<Session> create_session(const std::filesystem::path&, unsigned, bool);
  std::optional<std::vector<int64_t>> declared_shape(bool input, std::string_view name) const;

  OrtSession* s_ = nullptr;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
};

// How many intra-operator threads a session can be given now: `wanted` (0 counts as 1) when the
// wanted - 1 threads of the runtime's pool (the calling thread is the first) can all be started
// at once, with the stack size the runtime gives them; otherwise 1, which starts no thread. The
// check starts those threads, waits until all of them exist and ends them. Once the runtime's
// pool has started some threads and fails to start the next, it waits for ever on the ones it
// has: a low process limit (RLIMIT_NPROC) or a tight address-space cap would hang the program.
// The room can still shrink between the check and the session when another process of the same
// user starts threads meanwhile; this program creates its sessions from one thread.
unsigned thread_room(unsigned wanted);

// Opens a model file with graph-optimisation level 3 and `threads` intra-operator threads (0
// counts as 1; one alone when thread_room finds no room for them). With `spin_wait` off, the
// runtime's worker threads sleep as soon as an operator is done instead of spinning for the next
// one: a session that runs tiny models many times in a row, beside other work, then leaves the
// processor to that work. Errors: the runtime's message for the options; "load {path}: {message}"
// when the model cannot be loaded (missing, invalid, external weights missing).
Result<Session> create_session(const std::filesystem::path& model, unsigned threads,
                               bool spin_wait = true);
// create_session with two threads, for the OCR models.
Result<Session> create_ocr_session(const std::filesystem::path& model);

// A shape as messages show it: "[2, 3]".
std::string shape_text(std::span<const int64_t> shape);

// exp(v - max) / sum, the maximum ignoring NaN, the sum floored at 1e-12. Empty gives empty.
std::vector<float> softmax(std::span<const float> v);

}  // namespace vesk::onnx
