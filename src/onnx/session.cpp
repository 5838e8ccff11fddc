/*
 * Wraps the ONNX runtime's C interface in objects that release what they own and in Result errors
 * in place of status pointers. create_session opens a model and stores its input and output names
 * in the runtime's index order; run and declared_shape later rely on those lists. Callers wrap
 * their buffers as tensors, pass them by name to run, and get an Outputs whose values are read
 * through view, which checks type, shape and element count before data is touched. Every status
 * goes through check or onnx_error_text, which also releases it.
 */
#include "onnx/session.h"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/thread_annotations.h"
#include "onnx/runtime.h"

namespace vesk::onnx {
namespace {

// Turns a runtime status into a Result error (nothing on success).
Status check(OrtStatus* st) {
  if (st == nullptr) return {};
  // onnx_error_text releases the status as well as reading it, so `st` is dangling after this
  // line.
  return Err(onnx_error_text(st));
}

// Product of the dimensions, or nothing for a negative dimension or an overflowing product.
std::optional<uint64_t> element_count(std::span<const int64_t> shape) {
  // Starting at 1 gives a shape without dimensions one element, as for a scalar. Once a zero
  // dimension makes n 0 it stays 0, though a later negative dimension is still refused.
  uint64_t n = 1;
  for (int64_t d : shape) {
    if (d < 0) return std::nullopt;
    // Divides instead of multiplying, so the test itself cannot overflow: with n = 2^40 and d =
    // 2^30 the quotient is 2^34 - 1, which is below n, and the shape is refused. The d != 0 test
    // comes first to keep the division defined.
    if (d != 0 && n > std::numeric_limits<uint64_t>::max() / static_cast<uint64_t>(d)) {
      return std::nullopt;
    }
    n *= static_cast<uint64_t>(d);
  }
  return n;
}

// Used for error messages; a type without its own case still gets readable words.
const char* type_name(ONNXTensorElementDataType t) {
  switch (t) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "f32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return "f16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "i64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "i32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return "u8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return "i8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return "bool";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "f64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING: return "string";
    default: return "another type";
  }
}

// Wraps a buffer without copying it. The element count is compared with the shape first, because
// the runtime is handed a bare pointer and a byte size: 6 elements fit [2, 3] but not [2, 4]. The
// resulting Value owns the runtime's handle, not the buffer.
Result<Value> tensor_over(void* data, size_t bytes, size_t elements,
                          std::span<const int64_t> shape, ONNXTensorElementDataType type) {
  auto count = element_count(shape);
  if (!count || *count != elements) {
    return Err("tensor of " + std::to_string(elements) + " elements does not fit shape " +
               shape_text(shape));
  }
  const OrtTable api = ort();
  OrtMemoryInfo* info = nullptr;
  if (auto st = check(
          VESK_ORT(api, CreateCpuMemoryInfo)(OrtArenaAllocator, OrtMemTypeDefault, &info));
      !st) {
    return Err(st.error());
  }
  OrtValue* v = nullptr;
  auto st = check(VESK_ORT(api, CreateTensorWithDataAsOrtValue)(info, data, bytes, shape.data(),
                                                                shape.size(), type, &v));
  // Released before the status is looked at, so success and failure both free it.
  VESK_ORT(api, ReleaseMemoryInfo)(info);
  if (!st) return Err(st.error());
  return Value(v);
}

// Reads type, shape and element count of a tensor value and checks that they agree.
struct TensorView {
  ONNXTensorElementDataType type;
  std::vector<int64_t> shape;
  size_t count;
  void* data;
};

Result<TensorView> view(const Value& value) {
  if (!value) return Err("no value");
  const OrtTable api = ort();
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (auto st = check(VESK_ORT(api, GetTensorTypeAndShape)(value.get(), &info)); !st) {
    return Err(st.error());
  }
  TensorView out{};
  size_t rank = 0;
  // The queries are chained through `st` instead of returning early, so that `info` is released at
  // a single place whichever of them fails.
  Status st = check(VESK_ORT(api, GetTensorElementType)(info, &out.type));
  if (st) st = check(VESK_ORT(api, GetDimensionsCount)(info, &rank));
  if (st) {
    // GetDimensions writes `rank` entries into this storage, so it must have its full size before
    // the call.
    out.shape.resize(rank);
    st = check(VESK_ORT(api, GetDimensions)(info, out.shape.data(), rank));
  }
  if (st) st = check(VESK_ORT(api, GetTensorShapeElementCount)(info, &out.count));
  VESK_ORT(api, ReleaseTensorTypeAndShapeInfo)(info);
  if (!st) return Err(st.error());
  auto expected = element_count(out.shape);
  if (!expected || *expected != out.count) {
    return Err("output of shape " + shape_text(out.shape) + " holds " +
               std::to_string(out.count) + " elements");
  }
  out.data = nullptr;
  // An empty tensor keeps a null data pointer with count 0. Users of the view must test the count
  // before they read through the pointer.
  if (out.count > 0) {
    if (auto s = check(VESK_ORT(api, GetTensorMutableData)(value.get(), &out.data)); !s) {
      return Err(s.error());
    }
    if (out.data == nullptr) return Err("output has no data");
  }
  return out;
}

template <class T>
Result<Tensor<T>> copy_out(const Value& value, ONNXTensorElementDataType want) {
  // `want` must be the runtime's type for T: the copy below is sized with sizeof(T), and the
  // runtime's type is compared with `want` alone.
  auto v = view(value);
  if (!v) return Err(v.error());
  if (v->type != want) {
    return Err(std::string("output is a tensor of ") + type_name(v->type) + ", not " +
               type_name(want));
  }
  Tensor<T> t;
  t.shape = std::move(v->shape);
  t.data.resize(v->count);
  // The count test keeps the null pointer of an empty tensor away from memcpy.
  if (v->count) std::memcpy(t.data.data(), v->data, v->count * sizeof(T));
  return t;
}

// Threads started by thread_room, held until all of them exist.
struct HeldThreads {
  Mutex m;
  CondVar cv;
  bool release GUARDED_BY(m) = false;
};

// Body of each probe thread. The flag is tested in a loop because a condition variable may wake
// without a notification, and the wait gives up the mutex so that the other threads can arrive
// too.
void* hold_until_released(void* arg) {
  auto* held = static_cast<HeldThreads*>(arg);
  MutexLock lock(held->m);
  while (!held->release) held->cv.wait(held->m);
  return nullptr;
}

}  // namespace

// The answer is all or nothing: for wanted = 4 it starts 3 threads, and if the third cannot be
// created, 2 + 1 is not 4 and the result is 1, not 3.
unsigned thread_room(unsigned wanted) {
  if (wanted <= 1) return 1;
  // Lives on this stack frame while the started threads point to it, so each of them must be
  // joined before the function returns.
  HeldThreads held;
  std::vector<pthread_t> started;
  // With the room made beforehand, push_back cannot reallocate, and so cannot throw, while threads
  // are waiting on `held`.
  started.reserve(wanted - 1);
  for (unsigned i = 0; i + 1 < wanted; ++i) {
    pthread_t t;
    if (pthread_create(&t, nullptr, hold_until_released, &held) != 0) break;
    started.push_back(t);
  }
  {
    // Setting the flag under the mutex closes the gap between a thread's test of it and its wait;
    // without the lock the notification could fall into that gap and the thread would sleep for
    // good.
    MutexLock lock(held.m);
    held.release = true;
  }
  held.cv.notify_all();
  for (pthread_t t : started) pthread_join(t, nullptr);
  return started.size() + 1 == wanted ? wanted : 1;
}

std::string onnx_error_text(OrtStatus* status) {
  if (status == nullptr) return {};
  const OrtTable api = ort();
  // The message belongs to the status, so it is copied into a string before the status is
  // released.
  std::string msg = VESK_ORT(api, GetErrorMessage)(status);
  VESK_ORT(api, ReleaseStatus)(status);
  return msg;
}

Value& Value::operator=(Value&& o) noexcept {
  // Without the self test, assigning a value to itself would release the handle and then lose it.
  if (this != &o) {
    if (v_) VESK_ORT(ort(), ReleaseValue)(v_);
    v_ = o.v_;
    o.v_ = nullptr;
  }
  return *this;
}

Value::~Value() {
  // A moved-from or default value holds null and has nothing to release.
  if (v_) VESK_ORT(ort(), ReleaseValue)(v_);
}

Result<Value> tensor_f32(std::span<float> data, std::span<const int64_t> shape) {
  return tensor_over(data.data(), data.size_bytes(), data.size(), shape,
                     ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
}

Result<Value> tensor_f16(std::span<uint16_t> data, std::span<const int64_t> shape) {
  return tensor_over(data.data(), data.size_bytes(), data.size(), shape,
                     ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16);
}

Result<Value> tensor_i64(std::span<int64_t> data, std::span<const int64_t> shape) {
  return tensor_over(data.data(), data.size_bytes(), data.size(), shape,
                     ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
}

Result<Value> empty_tensor(ONNXTensorElementDataType type, std::span<const int64_t> shape) {
  auto count = element_count(shape);
  // A shape without dimensions counts one element and is refused here, while [1, 8, 0, 64]
  // multiplies to 0 and passes. The runtime's allocator provides the storage, so no caller buffer
  // has to outlive the value.
  if (!count || *count != 0) {
    return Err("shape " + shape_text(shape) + " is not empty");
  }
  const OrtTable api = ort();
  OrtAllocator* alloc = nullptr;
  if (auto st = check(VESK_ORT(api, GetAllocatorWithDefaultOptions)(&alloc)); !st) {
    return Err(st.error());
  }
  OrtValue* v = nullptr;
  if (auto st = check(
          VESK_ORT(api, CreateTensorAsOrtValue)(alloc, shape.data(), shape.size(), type, &v));
      !st) {
    return Err(st.error());
  }
  return Value(v);
}

Result<TensorF32> output_to_f32(const Value& value) {
  return copy_out<float>(value, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
}

Result<F16View> view_f16(const Value& value) {
  auto v = view(value);
  if (!v) return Err(v.error());
  if (v->type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) {
    return Err(std::string("output is a tensor of ") + type_name(v->type) + ", not f16");
  }
  // The span points into the runtime's memory while the shape is moved out. An empty tensor gives
  // a null span of length 0.
  return F16View{std::move(v->shape), {static_cast<const uint16_t*>(v->data), v->count}};
}

// Splits the value into 1 sign bit, 5 exponent bits and 10 mantissa bits. For example 0xC000 has
// the sign set, exponent 16 and mantissa 0, which becomes exponent 128 and gives -2.0.
float f16_to_f32(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t exp = (h >> 10) & 0x1Fu;
  const uint32_t mant = h & 0x3FFu;
  if (exp == 0) {
    // Exponent 0 means zero or a subnormal, which has no implicit leading 1: its value is mant *
    // 2^-24, so 0x0001 gives 2^-24. Negating the float afterwards keeps the sign of -0.
    const float m = std::ldexp(static_cast<float>(mant), -24);
    return sign ? -m : m;
  }
  // Exponent 31 maps to the all-ones exponent of a 32-bit float. A zero mantissa gives infinity
  // (0x7C00 becomes 0x7F800000), and a non-zero one stays non-zero and so stays NaN.
  if (exp == 31) return std::bit_cast<float>(sign | 0x7F800000u | (mant << 13));
  // Moves the exponent from bias 15 to bias 127 and widens the mantissa from 10 to 23 bits: 0x3C00
  // has exponent 15, becomes 127 << 23 = 0x3F800000, and is 1.0.
  return std::bit_cast<float>(sign | ((exp - 15 + 127) << 23) | (mant << 13));
}

// names_ and values_ run in parallel, so the index of the name is that of the value. The pointer
// refers into this object and must not outlive it. An output already taken is still found, but as
// an empty Value.
Result<const Value*> Outputs::get(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return &values_[i];
  }
  return Err("model output `" + std::string(name) + "` missing");
}

Result<const Value*> Outputs::at(size_t index) const {
  if (index >= values_.size()) {
    return Err("model output " + std::to_string(index) + " missing (the model has " +
               std::to_string(values_.size()) + ")");
  }
  return &values_[index];
}

// Leaves an empty Value in the slot, so positions and size() do not change. A second take of the
// same name succeeds with that empty Value, which Session::run would then refuse as an input.
Result<Value> Outputs::take(std::string_view name) {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return std::move(values_[i]);
  }
  return Err("model output `" + std::string(name) + "` missing");
}

Session::Session(Session&& o) noexcept
    : s_(o.s_), inputs_(std::move(o.inputs_)), outputs_(std::move(o.outputs_)) {
  // Clearing the source's handle leaves one owner, so the session is released once.
  o.s_ = nullptr;
}

Session& Session::operator=(Session&& o) noexcept {
  if (this != &o) {
    if (s_) VESK_ORT(ort(), ReleaseSession)(s_);
    s_ = o.s_;
    o.s_ = nullptr;
    inputs_ = std::move(o.inputs_);
    outputs_ = std::move(o.outputs_);
  }
  return *this;
}

Session::~Session() {
  if (s_) VESK_ORT(ort(), ReleaseSession)(s_);
}

bool Session::has_output(std::string_view name) const {
  for (const auto& n : outputs_) {
    if (n == name) return true;
  }
  return false;
}

std::optional<std::vector<int64_t>> Session::declared_input_shape(std::string_view name) const {
  return declared_shape(/*input=*/true, name);
}

std::optional<std::vector<int64_t>> Session::declared_output_shape(std::string_view name) const {
  return declared_shape(/*input=*/false, name);
}

std::optional<std::vector<int64_t>> Session::declared_shape(bool input,
                                                            std::string_view name) const {
  const std::vector<std::string>& names = input ? inputs_ : outputs_;
  // The position in the stored list doubles as the runtime's index, because create_session filled
  // the lists by counting up from 0. Sorting or filtering them would make this ask about another
  // input or output.
  const auto it = std::find(names.begin(), names.end(), name);
  if (s_ == nullptr || it == names.end()) return std::nullopt;
  const OrtTable api = ort();
  OrtTypeInfo* type = nullptr;
  const size_t index = size_t(it - names.begin());
  if (!check(input ? VESK_ORT(api, SessionGetInputTypeInfo)(s_, index, &type)
                   : VESK_ORT(api, SessionGetOutputTypeInfo)(s_, index, &type))) {
    return std::nullopt;
  }
  std::optional<std::vector<int64_t>> shape;
  const OrtTensorTypeAndShapeInfo* info = nullptr;  // owned by `type`
  size_t rank = 0;
  // The cast succeeds with a null `info` for something that is not a tensor, hence the null test
  // besides the status test.
  if (check(VESK_ORT(api, CastTypeInfoToTensorInfo)(type, &info)) && info != nullptr &&
      check(VESK_ORT(api, GetDimensionsCount)(info, &rank))) {
    std::vector<int64_t> dims(rank);
    if (check(VESK_ORT(api, GetDimensions)(info, dims.data(), rank))) shape = std::move(dims);
  }
  // Comes after the last use of `info`, which is part of `type` and goes with it.
  VESK_ORT(api, ReleaseTypeInfo)(type);
  return shape;
}

// Checks what it can before calling the runtime: the session, then a value for each input, then
// the output names. Unknown input names are passed on, and the runtime's own message reports them.
Result<Outputs> Session::run(std::span<const NamedInput> inputs,
                             std::span<const std::string> wanted) const {
  if (s_ == nullptr) return Err("session not loaded");
  const OrtTable api = ort();
  // The runtime wants NUL-terminated names: an input the model declares lends its stored name;
  // only another name (which the runtime then refuses) is copied.
  std::vector<std::string> copied;
  std::vector<const char*> in_ptrs;
  std::vector<const OrtValue*> in_values;
  in_ptrs.reserve(inputs.size());
  in_values.reserve(inputs.size());
  for (const auto& in : inputs) {
    if (in.value == nullptr || !*in.value) {
      return Err("input `" + std::string(in.name) + "` has no value");
    }
    in_values.push_back(in.value->get());
  }
  // All copies are made before a pointer to any of them is taken. Growing the vector later could
  // move the strings and leave earlier c_str() pointers dangling.
  for (const auto& in : inputs) {
    auto it = std::find(inputs_.begin(), inputs_.end(), in.name);
    if (it == inputs_.end()) copied.emplace_back(in.name);
  }
  // Walks `copied` in the order it was filled: for inputs a, x, y where only a is declared,
  // `copied` holds x and y, and x takes entry 0 and y entry 1.
  size_t next_copied = 0;
  for (const auto& in : inputs) {
    auto it = std::find(inputs_.begin(), inputs_.end(), in.name);
    in_ptrs.push_back(it != inputs_.end() ? it->c_str() : copied[next_copied++].c_str());
  }

  // These strings back the pointers in `out_ptrs`, so they stay untouched until Run has returned,
  // and only then move into the Outputs.
  std::vector<std::string> out_names =
      wanted.empty() ? outputs_ : std::vector<std::string>(wanted.begin(), wanted.end());
  for (const auto& n : out_names) {
    if (!has_output(n)) return Err("model output `" + n + "` missing");
  }
  std::vector<const char*> out_ptrs;
  out_ptrs.reserve(out_names.size());
  for (const auto& n : out_names) out_ptrs.push_back(n.c_str());
  // A null entry asks the runtime to allocate that output itself.
  std::vector<OrtValue*> out_values(out_names.size(), nullptr);

  OrtStatus* st = VESK_ORT(api, Run)(s_, nullptr, in_ptrs.data(), in_values.data(),
                                     in_values.size(), out_ptrs.data(), out_ptrs.size(),
                                     out_values.data());
  // The handles get owners before the status is tested, so outputs the runtime may have filled
  // before failing are released on the error path as well.
  std::vector<Value> values;
  values.reserve(out_values.size());
  for (OrtValue* v : out_values) values.emplace_back(v);
  if (st != nullptr) return Err(onnx_error_text(st));
  return Outputs(std::move(out_names), std::move(values));
}

Result<Session> create_session(const std::filesystem::path& model, unsigned threads,
                               bool spin_wait) {
  const OrtTable api = ort();
  OrtSessionOptions* opts = nullptr;
  if (auto st = check(VESK_ORT(api, CreateSessionOptions)(&opts)); !st) return Err(st.error());
  // Releases the options on every return below, including the successful one.
  struct OptsGuard {
    OrtTable api;
    OrtSessionOptions* o;
    ~OptsGuard() { VESK_ORT(api, ReleaseSessionOptions)(o); }
  } guard{api, opts};
  // Level 3 on the runtime's scale (0 none, 1 basic, 2 extended, 3, 99 all).
  if (auto st = check(VESK_ORT(api, SetSessionGraphOptimizationLevel)(
          opts, static_cast<GraphOptimizationLevel>(3)));
      !st) {
    return Err(st.error());
  }
  // The runtime's pool waits for ever on the threads it has started when it cannot start one
  // more, so only a count the process is known to have room for is asked for.
  const unsigned n = thread_room(std::clamp<unsigned>(threads, 1u, 1u << 16));
  if (auto st = check(VESK_ORT(api, SetIntraOpNumThreads)(opts, static_cast<int>(n))); !st) {
    return Err(st.error());
  }
  if (!spin_wait) {
    if (auto st = check(VESK_ORT(api, AddSessionConfigEntry)(
            opts, "session.intra_op.allow_spinning", "0"));
        !st) {
      return Err(st.error());
    }
  }

  // `s` owns the session as soon as CreateSession fills its handle, so each later error return
  // releases it through the destructor.
  Session s;
  if (auto st = check(VESK_ORT(api, CreateSession)(ort_env(), model.c_str(), opts, &s.s_)); !st) {
    return Err("load " + model.string() + ": " + st.error());
  }
  OrtAllocator* alloc = nullptr;
  if (auto st = check(VESK_ORT(api, GetAllocatorWithDefaultOptions)(&alloc)); !st) {
    return Err(st.error());
  }
  auto names = [&](bool input) -> Result<std::vector<std::string>> {
    size_t count = 0;
    auto st = check(input ? VESK_ORT(api, SessionGetInputCount)(s.s_, &count)
                          : VESK_ORT(api, SessionGetOutputCount)(s.s_, &count));
    if (!st) return Err(st.error());
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
      char* name = nullptr;
      st = check(input ? VESK_ORT(api, SessionGetInputName)(s.s_, i, alloc, &name)
                       : VESK_ORT(api, SessionGetOutputName)(s.s_, i, alloc, &name));
      if (!st) return Err(st.error());
      // The name is copied first, then given back to the allocator that supplied it.
      out.emplace_back(name);
      if (auto f = check(VESK_ORT(api, AllocatorFree)(alloc, name)); !f) return Err(f.error());
    }
    return out;
  };
  auto in = names(true);
  if (!in) return Err(in.error());
  auto out = names(false);
  if (!out) return Err(out.error());
  // Both lists are stored only once both were read, so no caller gets a session with half of its
  // names.
  s.inputs_ = std::move(*in);
  s.outputs_ = std::move(*out);
  return s;
}

Result<Session> create_ocr_session(const std::filesystem::path& model) {
  return create_session(model, 2);
}

std::string shape_text(std::span<const int64_t> shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

std::vector<float> softmax(std::span<const float> v) {
  if (v.empty()) return {};
  float m = -std::numeric_limits<float>::infinity();
  for (float x : v) {
    if (x > m) m = x;  // NaN never compares greater
  }
  std::vector<float> e(v.size());
  float s = 0.0f;
  for (size_t i = 0; i < v.size(); ++i) {
    e[i] = std::exp(v[i] - m);
    s += e[i];
  }
  const float d = s > 1e-12f ? s : 1e-12f;
  for (float& x : e) x /= d;
  return e;
}

}  // namespace vesk::onnx
