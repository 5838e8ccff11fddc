/*
 * Drives small ONNX models through a real runtime session: a test opens a model, wraps a plain
 * vector and a shape as a tensor, runs it by input name and reads the outputs back as numbers. The
 * fixture starts the process-wide runtime before a session is created, which the session tests
 * depend on. Input tensors are passed to a run by pointer, so they have to outlive it. Failures
 * are checked as returned error text rather than as exceptions. The softmax and half-float tests
 * at the end are pure arithmetic and need no runtime.
 */
#include "onnx/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "models/model_test_support.h"
#include "onnx/onnx_test_support.h"
#include "support/half_float.h"

namespace vesk::onnx {
namespace session_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test_support::f32_to_f16;
using test_support::onnx_test_model;

class SessionTest : public ::testing::Test {
 protected:
  // The start happens once per process and later calls check its stored result. A failed start is
  // a fatal failure inside SetUp, so gtest does not go on to the test body.
  void SetUp() override { test_support::start_test_runtime(); }

  // ASSERT needs a function returning void, so a load failure is recorded with EXPECT and an empty
  // Session is handed back; the test carries on with it.
  Session open(const std::string& name, unsigned threads = 2) {
    auto s = create_session(onnx_test_model(name), threads);
    EXPECT_TRUE(s) << s.error();
    return s ? std::move(*s) : Session();
  }
};

TEST_F(SessionTest, RunsAndReadsOutputsByNameAndPosition) {
  Session s = open("affine.onnx", 0);  // zero threads means one
  EXPECT_THAT(s.input_names(), ElementsAre("x"));
  EXPECT_THAT(s.output_names(), ElementsAre("y", "s"));
  // Declared shapes: an axis without a fixed size is -1.
  EXPECT_THAT(s.declared_output_shape("s"), ::testing::Optional(ElementsAre(-1, 1)));
  EXPECT_EQ(s.declared_output_shape("x"), std::nullopt) << "an input, not an output";
  EXPECT_THAT(s.declared_input_shape("x"), ::testing::Optional(ElementsAre(-1, 3)));
  EXPECT_EQ(s.declared_input_shape("y"), std::nullopt) << "an output, not an input";

  std::vector<float> x = {1, 2, 3, -1, 0, 0.5f};
  const int64_t shape[] = {2, 3};
  auto xv = tensor_f32(x, shape);
  ASSERT_TRUE(xv) << xv.error();
  // The input holds a pointer to the tensor inside the result, so xv must stay alive and in place
  // until the run is over.
  const NamedInput in[] = {{"x", &*xv}};
  auto out = s.run(in);
  ASSERT_TRUE(out) << out.error();

  auto y = output_to_f32(**out->get("y"));
  ASSERT_TRUE(y) << y.error();
  EXPECT_THAT(y->shape, ElementsAre(2, 3));
  // The values are 2x + 1 element by element: 1 gives 3, -1 gives -1 and 0.5 gives 2.
  EXPECT_THAT(y->data, ElementsAre(3, 5, 7, -1, 1, 2));
  auto sum = output_to_f32(**out->at(1));
  ASSERT_TRUE(sum);
  EXPECT_THAT(sum->shape, ElementsAre(2, 1));
  // These are the row sums of x, not of y: 1 + 2 + 3 = 6 and -1 + 0 + 0.5 = -0.5.
  EXPECT_THAT(sum->data, ElementsAre(6, -0.5f));
  // The shape has two axes, 0 and 1, so asking for axis 2 gives no value instead of reading past
  // the end.
  EXPECT_EQ(sum->dim(2), std::nullopt);

  // Asking for one output by name computes only that one, in the asked order.
  const std::string wanted[] = {"s"};
  auto only = s.run(in, wanted);
  ASSERT_TRUE(only);
  EXPECT_EQ(only->size(), 1u);
  EXPECT_TRUE(only->get("s"));

  // Missing outputs are errors, not crashes.
  EXPECT_EQ(out->get("logits").error(), "model output `logits` missing");
  EXPECT_EQ(out->at(2).error(), "model output 2 missing (the model has 2)");
  const std::string bogus[] = {"nope"};
  EXPECT_FALSE(s.run(in, bogus));
}

TEST_F(SessionTest, InputErrorsComeBackAsText) {
  Session s = open("affine.onnx");
  std::vector<float> x = {1, 2, 3, 4};
  // 1 x 3 asks for 3 elements and the vector has 4, so this is refused while building the tensor,
  // before a session is involved.
  const int64_t bad_shape[] = {1, 3};
  auto mismatch = tensor_f32(x, bad_shape);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "tensor of 4 elements does not fit shape [1, 3]");
  // 1 x 4 matches the element count, so the tensor is built; the error comes from the run, because
  // the model declares 3 for the second axis.
  const int64_t wrong_width[] = {1, 4};
  auto xv = tensor_f32(x, wrong_width);
  ASSERT_TRUE(xv);
  const NamedInput in[] = {{"x", &*xv}};
  auto r = s.run(in);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  const NamedInput unknown[] = {{"q", &*xv}};
  EXPECT_FALSE(s.run(unknown));
}

TEST_F(SessionTest, LoadFailuresNameThePath) {
  test_support::TempDir dir;
  const fs::path missing = dir.path() / "missing.onnx";
  auto r = create_session(missing, 2);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("load " + missing.string() + ": "));
  EXPECT_GT(r.error().size(), ("load " + missing.string() + ": ").size());

  const fs::path junk = dir.path() / "junk.onnx";
  test_support::write_file(junk, "not a model at all");
  ::testing::internal::CaptureStderr();
  r = create_session(junk, 2);
  // The capture ends before the next ASSERT, whose early return would otherwise leave stderr
  // redirected for later tests. The empty text shows that the failure is reported through the
  // result alone.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("load " + junk.string() + ": "));

  // A model whose weights file is absent fails to load.
  const fs::path lonely = dir.path() / "external.onnx";
  // The model is copied without its weights file. The same model loads from the test data
  // directory in the next test, so the absent neighbour is what fails here.
  fs::copy_file(onnx_test_model("external.onnx"), lonely);
  r = create_session(lonely, 2);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("load " + lonely.string() + ": "));
}

TEST_F(SessionTest, ExternalWeightsResolveBesideTheModel) {
  Session s = open("external.onnx");
  std::vector<float> x = {1, 2, 3, 4};
  const int64_t shape[] = {1, 4};
  auto xv = tensor_f32(x, shape);
  ASSERT_TRUE(xv);
  const NamedInput in[] = {{"x", &*xv}};
  auto out = s.run(in);
  ASSERT_TRUE(out) << out.error();
  auto z = output_to_f32(**out->get("z"));
  ASSERT_TRUE(z);
  // Written as sums to show the terms: 1 + 3 + 8 = 12 and 2 + 3 - 4 = 1.
  EXPECT_THAT(z->data, ElementsAre(1 + 3 + 8, 2 + 3 - 4));
}

TEST_F(SessionTest, Int64InputsAndOutputs) {
  Session s = open("int64_io.onnx");
  std::vector<int64_t> ids = {3, 0, 9};
  const int64_t shape[] = {1, 3};
  auto iv = tensor_i64(ids, shape);
  ASSERT_TRUE(iv);
  const NamedInput in[] = {{"ids", &*iv}};
  auto out = s.run(in);
  ASSERT_TRUE(out) << out.error();
  // The rows the ids pick show that the ids arrived.
  auto emb = output_to_f32(**out->get("emb"));
  ASSERT_TRUE(emb);
  EXPECT_THAT(emb->shape, ElementsAre(1, 3, 2));
  // Row i of the table holds 2i and 2i + 1, so ids 3, 0 and 9 give 6 7, 0 1 and 18 19.
  EXPECT_THAT(emb->data, ElementsAre(6, 7, 0, 1, 18, 19));
  // Reading an output as the wrong type is an error.
  auto wrong = output_to_f32(**out->get("next"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "output is a tensor of i64, not f32");
  auto not_half = view_f16(**out->get("next"));
  ASSERT_FALSE(not_half);
  EXPECT_EQ(not_half.error(), "output is a tensor of i64, not f16");
}

TEST_F(SessionTest, HalfPrecisionTensors) {
  Session s = open("half.onnx");
  std::vector<uint16_t> h = {f32_to_f16(1.5f), f32_to_f16(-2.0f), f32_to_f16(0.1f)};
  const int64_t shape[] = {3};
  auto hv = tensor_f16(h, shape);
  ASSERT_TRUE(hv);
  auto in_place = view_f16(*hv);  // the input reads back in place
  ASSERT_TRUE(in_place) << in_place.error();
  // Equal addresses prove that neither wrapping nor viewing copied the data, so h must outlive hv
  // and the view.
  EXPECT_EQ(in_place->data.data(), h.data());
  const NamedInput in[] = {{"h", &*hv}};
  auto out = s.run(in);
  ASSERT_TRUE(out) << out.error();
  auto wide = output_to_f32(**out->get("wide"));
  ASSERT_TRUE(wide);
  // 0.1 has no exact half-precision form, so the expected value takes the same round trip instead
  // of being written as 0.1f.
  EXPECT_THAT(wide->data, ElementsAre(1.5f, -2.0f, f16_to_f32(f32_to_f16(0.1f))));
  auto back = view_f16(**out->get("back"));
  ASSERT_TRUE(back) << back.error();
  EXPECT_THAT(back->shape, ElementsAre(3));
  std::vector<float> wide_back;
  for (uint16_t v : back->data) wide_back.push_back(f16_to_f32(v));
  EXPECT_THAT(wide_back, ElementsAre(3.0f, -4.0f, 2 * f16_to_f32(f32_to_f16(0.1f))));
  // Half-precision outputs are not widened on request; a caller has to use view_f16.
  EXPECT_FALSE(output_to_f32(**out->get("back")));
}

TEST_F(SessionTest, EmptyStateTensorThroughTheAllocator) {
  Session s = open("concat_past.onnx");
  // The middle axis has length 0, so the tensor has 1 x 0 x 2 = 0 elements. It grows to 1 after
  // the first run and 2 after the second.
  const int64_t past_shape[] = {1, 0, 2};
  auto past = empty_tensor(ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, past_shape);
  ASSERT_TRUE(past) << past.error();
  std::vector<float> x = {5, 6};
  const int64_t x_shape[] = {1, 1, 2};
  auto xv = tensor_f32(x, x_shape);
  ASSERT_TRUE(xv);
  const NamedInput in[] = {{"past", &*past}, {"x", &*xv}};
  auto out = s.run(in);
  ASSERT_TRUE(out) << out.error();
  // Feed the grown state back in for a second step.
  auto state = out->take("out");
  ASSERT_TRUE(state);
  const NamedInput in2[] = {{"past", &*state}, {"x", &*xv}};
  auto out2 = s.run(in2);
  ASSERT_TRUE(out2) << out2.error();
  auto t = output_to_f32(**out2->get("out"));
  ASSERT_TRUE(t);
  EXPECT_THAT(t->shape, ElementsAre(1, 2, 2));
  EXPECT_THAT(t->data, ElementsAre(5, 6, 5, 6));

  const int64_t non_empty[] = {1, 1};
  // 1 x 1 is one element, and a shape that holds data is refused.
  EXPECT_FALSE(empty_tensor(ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, non_empty));
}

TEST(Softmax, Cases) {
  EXPECT_TRUE(softmax({}).empty());
  EXPECT_THAT(softmax(std::vector<float>{0, 0}), ElementsAre(0.5f, 0.5f));
  EXPECT_THAT(softmax(std::vector<float>{3}), ElementsAre(1.0f));
  // exp(1000) overflows a float. Taking the maximum off first leaves exp(0) = 1 and exp(-1000) =
  // 0, hence a finite result.
  EXPECT_THAT(softmax(std::vector<float>{1000, 0}), ElementsAre(1.0f, 0.0f));
  // NaN is ignored for the maximum; it stays NaN in the result.
  auto r = softmax(std::vector<float>{NAN, 0, 0});
  EXPECT_TRUE(std::isnan(r[0]));
  const float inf = INFINITY;
  // With a maximum of -inf, the subtraction is -inf minus -inf, which is NaN.
  auto all_neg = softmax(std::vector<float>{-inf, -inf});
  EXPECT_TRUE(std::isnan(all_neg[0]));
}

TEST(HalfFloat, WidensExactly) {
  struct Case {
    uint16_t h;
    float f;
  };
  const Case cases[] = {
      {0x0000, 0.0f},           {0x3C00, 1.0f},        {0xC000, -2.0f},  {0x7BFF, 65504.0f},
      {0x7C00, INFINITY},       {0xFC00, -INFINITY},   {0x3555, 0.333251953125f},
      {0x3C01, 1.0009765625f},  {0x0001, 5.96046448e-8f},  // smallest subnormal
      {0x03FF, 6.09755516e-5f},                              // largest subnormal
      {0x0400, 6.10351562e-5f},                              // smallest normal
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f16_to_f32(c.h), c.f) << c.h;
    EXPECT_EQ(f32_to_f16(c.f), c.h) << c.f;  // the tests' own encoder agrees
  }
  // Negative zero compares equal to 0.0f, so the sign bit needs a check of its own.
  EXPECT_TRUE(std::signbit(f16_to_f32(0x8000)));
  EXPECT_EQ(f16_to_f32(0x8000), 0.0f);
  EXPECT_TRUE(std::isnan(f16_to_f32(0x7E00)));
  EXPECT_TRUE(std::isnan(f16_to_f32(0xFE01)));
}

}  // namespace session_test
}  // namespace vesk::onnx
