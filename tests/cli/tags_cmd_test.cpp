/*
 * Checks the JSON text of the tags replies on values built in memory, without running the program
 * or loading a model. One test renders a whole bound report, the other builds the rows of a vector
 * table.
 */
#include "cli/tags_cmd.h"

#include <gtest/gtest.h>

#include <limits>

namespace vesk::cli {
namespace tags_cmd_test {

// Vector components are widened to 64 bits on their way into the reply; non-finite ones are null.
TEST(BoundReportJson, WidensComponentsAndWritesNonFiniteAsNull) {
  BoundReport report;
  report.added = {{"a\"b", 4294967295u, {0.1f, std::numeric_limits<float>::quiet_NaN(), -0.0f,
                                          1e13f, -std::numeric_limits<float>::infinity()}}};
  // The rows are out of order on purpose: counts and promoted come out sorted by tag. With
  // min_count 0 both are promoted, even "z" with its count of 1.
  report.vocabulary = {{"z", 1, {}}, {"a\"b", 4294967295u, {1.0f}}};
  report.mapping = {{"a\"b", "a\"b"}};
  report.dim = 5;
  report.model_version = "m@v";
  report.threshold = std::numeric_limits<float>::infinity();
  report.min_count = 0;
  EXPECT_EQ(render_bound_report(report, /*compact=*/true),
            R"({"added":[{"count":4294967295,"tag":"a\"b","vec":[0.10000000149011612,null,-0.0,)"
            R"(9999999827968.0,null]}],"counts":{"a\"b":4294967295,"z":1},"dim":5,)"
            R"("mapping":{"a\"b":"a\"b"},"min_count":0,"model_version":"m@v",)"
            R"("promoted":["a\"b","z"],"threshold":null,"vocabulary_size":2})");
}

TEST(TagVectorRows, TheShorterListDecidesTheRows) {
  const std::vector<std::string> tags = {"a", "b", "c"};
  // Three tags against two vectors give two rows, so "c" is dropped; an empty vector still makes a
  // row.
  const std::vector<std::vector<float>> two = {{1.0f}, {}};
  EXPECT_EQ(json::to_json_compact(tag_vector_rows(tags, two)),
            R"([{"tag":"a","vec":[1.0]},{"tag":"b","vec":[]}])");
  EXPECT_EQ(json::to_json_compact(tag_vector_rows(std::span(tags).first(1), two)),
            R"([{"tag":"a","vec":[1.0]}])");
}

}  // namespace tags_cmd_test
}  // namespace vesk::cli
