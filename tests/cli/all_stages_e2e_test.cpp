// `vesk classify --label` with every learned stage in the model cache (support/all_stages_cache.h):
// an image read by OCR, its text scored by the text head at half weight, the image head's votes
// and tags, and the labeler's caption after the OCR text, in one record that the one-shot run
// and the resident mode give alike.
#include <gtest/gtest.h>

#include <string>

#include "e2e_test_support.h"
#include "onnx/onnx_test_support.h"
#include "support/all_stages_cache.h"

namespace vesk::e2e {
namespace all_stages_e2e_test {

TEST(AllStagesClassify, GoldenRecordOneShotAndResident) {
  Home home;
  const std::string why = vesk::test_support::lay_all_stages(home.models());
  ASSERT_EQ(why, "");
  ASSERT_TRUE(vesk::test_support::installed(vesk::test_support::built_runtime_library()));
  const std::string receipt = data_path("ocr/receipt.png").string();

  ProcessResult r = home.run({"classify", "--offline", "--compact", "--label", receipt});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "every stage loads";
  expect_golden("classify/all_stages_receipt_png.json", normalise_records(r.out));

  ProcessResult served = home.run({"classify", "--serve", "--offline", "--label"},
                                  "{\"path\":\"" + receipt + "\"}\n");
  ASSERT_EQ(served.status, 0) << served.err;
  EXPECT_EQ(served.err, "");
  EXPECT_EQ(normalise_records(served.out), normalise_records(r.out));
}

}  // namespace all_stages_e2e_test
}  // namespace vesk::e2e
