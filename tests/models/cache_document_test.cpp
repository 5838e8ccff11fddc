// The stored-rows document in both its forms: the exact written bytes, what reading accepts and
// refuses, files written by earlier versions, and which documents serve a loader.
#include "models/cache_document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/fs.h"

namespace vesk::models {
namespace cache_document_test {

// The written text is compared before it is read back, so a changed spelling fails here even when
// the reader would still accept it.
TEST(CacheDocumentNamedRows, WritesCompactAndReadsBack) {
  // The values tell the number spellings apart: 1.0f has to keep its ".0", 0.1f has to come out as
  // 0.1 and not as its longer double expansion, and 1e-7f and 2e13f take an exponent, the second
  // with a plus sign.
  CacheDocument c{"ab12", "bge-small-en-v1.5@int8", {"invoice", "r\u00e9sum\u00e9"},
                  {{1.0f, -0.5f, 0.1f}, {1e-7f, 2e13f, 0.0f}}};
  const std::string text = write_cache_document(c, CacheForm::NamedRows);
  EXPECT_EQ(text,
            "{\"fingerprint\":\"ab12\",\"model\":\"bge-small-en-v1.5@int8\","
            "\"categories\":[\"invoice\",\"r\u00e9sum\u00e9\"],"
            "\"centroids\":[[1.0,-0.5,0.1],[1e-7,2e+13,0.0]]}");
  auto back = parse_cache_document(text, CacheForm::NamedRows);
  ASSERT_TRUE(back) << back.error();
  // No tolerance is given: the short decimals have to name exactly the floats they were written
  // from.
  EXPECT_EQ(*back, c);

  // Empty lists are still written as [], because a reader refuses a document in which one of the
  // four keys is absent.
  EXPECT_EQ(write_cache_document(CacheDocument{"f", "m", {}, {}}, CacheForm::NamedRows),
            "{\"fingerprint\":\"f\",\"model\":\"m\",\"categories\":[],\"centroids\":[]}");
  // JSON has no spelling for NaN, so it is written as null, and reading refuses null as a value. A
  // document with a NaN can therefore be written but does not load again.
  CacheDocument nan = c;
  nan.rows[0][1] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_THAT(write_cache_document(nan, CacheForm::NamedRows), ::testing::HasSubstr("[1.0,null,0.1]"));
  EXPECT_FALSE(parse_cache_document(write_cache_document(nan, CacheForm::NamedRows), CacheForm::NamedRows));
}

TEST(CacheDocumentNamedRows, AcceptsAnyKeyOrderAndRefusesMalformedFiles) {
  const CacheDocument want{"f", "m", {"a"}, {{0.5f}}};
  // Keys are found by name, so their order is free, and an unknown key is skipped together with
  // whatever is nested in it. Blanks around the document are allowed too.
  const std::string good[] = {
      R"( {"centroids":[[0.5]],"extra":{"x":[1,2]},"categories":["a"],"model":"m","fingerprint":"f"} )",
      "{\"fingerprint\":\"f\",\"model\":\"m\",\"categories\":[\"a\"],\"centroids\":[[0.5]]}\n",
      // The array form of a record: the four values in key order.
      "[\"f\",\"m\",[\"a\"],[[0.5]]]",
  };
  for (const std::string& g : good) {
    auto c = parse_cache_document(g, CacheForm::NamedRows);
    ASSERT_TRUE(c) << g << ": " << c.error();
    EXPECT_EQ(*c, want);
  }
  // Each text breaks one rule, such as a missing or repeated key, a value of the wrong type, or
  // text after the closing brace. The last one nests 100,000 arrays: it has to come back as an
  // ordinary error, not use up the stack.
  const std::string bad[] = {
      "",
      "{\"fingerprint\":\"f\",\"model\":\"m\",\"categories\":[\"a\"]}",
      "{\"fingerprint\":\"f\",\"fingerprint\":\"f\",\"model\":\"m\",\"categories\":[],"
      "\"centroids\":[]}",
      "{\"fingerprint\":\"f\",\"model\":\"m\",\"categories\":[\"a\"],\"centroids\":[[null]]}",
      "{\"fingerprint\":\"f\",\"model\":\"m\",\"categories\":[\"a\"],\"centroids\":[0.5]}",
      "{\"fingerprint\":1,\"model\":\"m\",\"categories\":[],\"centroids\":[]}",
      "{\"fingerprint\":\"f\",\"model\":\"m\",\"categories\":[],\"centroids\":[]}x",
      "{\"fingerprint\":\"f\",\"model\":\"m\",\"categories\":[],\"centroids\":[]",
      "[\"f\",\"m\",[]]",
      // The other form's document.
      R"({"fingerprint":"f","model":"m","dim":1,"embeds":[0.5]})",
      std::string(100000, '[') + std::string(100000, ']'),
  };
  // Only the first 80 characters go into the failure message, since the nested entry alone is
  // 200,000 characters long.
  for (const std::string& b : bad) {
    EXPECT_FALSE(parse_cache_document(b, CacheForm::NamedRows)) << b.substr(0, 80);
  }
}

TEST(CacheDocumentFlatRows, CompactWithShortestFloats) {
  // Two rows of three go out as one list of six values, with dim 3 kept beside them so that the
  // rows can be cut apart again. The quote in the fingerprint has to be escaped.
  CacheDocument c{"f\"p", "m", {}, {{0.5f, -1.0f, 1e-7f}, {0.1f, 2e13f, std::nanf("")}}};
  EXPECT_EQ(write_cache_document(c, CacheForm::FlatRows),
            R"({"fingerprint":"f\"p","model":"m","dim":3,"embeds":[0.5,-1.0,1e-7,0.1,2e+13,null]})");
  // Without rows there is no row length to take, so dim is written as 0.
  EXPECT_EQ(write_cache_document({"", "", {}, {}}, CacheForm::FlatRows),
            R"({"fingerprint":"","model":"","dim":0,"embeds":[]})");

  // A separate document is needed for the round trip, because the one above holds a NaN and its
  // null would be refused.
  CacheDocument round{"abc", "mobileclip2-s2@fp16-vision", {}, {{0.1f, -0.30000001f}, {1e-30f, 7.0f}}};
  Result<CacheDocument> back =
      parse_cache_document(write_cache_document(round, CacheForm::FlatRows), CacheForm::FlatRows);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, round);
}

TEST(CacheDocumentFlatRows, ReadingAcceptsAndRefuses) {
  // One row of two values. The texts below write its first value as the integer 1, which is
  // accepted for a float.
  const CacheDocument want{"f", "m", {}, {{1.0f, 0.5f}}};
  struct Case {
    const char* doc;
    bool ok;
  };
  // The rule for dim is stricter than for the values: it has to be a plain non-negative integer,
  // so 2.0, 2e0 and -2 are refused although the first two equal 2. A repeated key is refused even
  // when both values agree or the first is null. The largest 64-bit number is a valid integer, but
  // two values do not fill a row of that length.
  const Case cases[] = {
      {R"({"fingerprint":"f","model":"m","dim":2,"embeds":[1,0.5]})", true},
      {R"({"embeds":[1,0.5],"dim":2,"model":"m","fingerprint":"f"})", true},
      {R"({"fingerprint":"f","extra":{"x":[1]},"model":"m","dim":2,"embeds":[1,0.5]})", true},
      {R"(["f","m",2,[1,0.5]])", true},
      {" {\"fingerprint\":\"f\",\"model\":\"m\",\"dim\":2,\"embeds\":[1,0.5]}\n", true},
      {"{\"fingerprint\":\"f\",\"model\":\"m\",\"dim\":2,\"embeds\":[1,0.5]}\r\n\t ", true},
      {R"({"fingerprint":"f","model":"m","dim":2,"embeds":[1,0.5]})" "\n\n", true},
      {R"({"fingerprint":"f","model":"m","dim":2.0,"embeds":[1,0.5]})", false},
      {R"({"fingerprint":"f","model":"m","dim":-2,"embeds":[1,0.5]})", false},
      {R"({"fingerprint":"f","model":"m","dim":2,"embeds":[1,null]})", false},
      {R"({"fingerprint":"f","model":"m","dim":2,"embeds":[1,"0.5"]})", false},
      {R"({"fingerprint":"f","model":"m","dim":2})", false},
      {R"({"fingerprint":"f","fingerprint":"f","model":"m","dim":2,"embeds":[1,0.5]})", false},
      {R"({"fingerprint":"f","model":"m","dim":2,"embeds":[1,0.5]}{})", false},
      {R"({"fingerprint":"f","model":"m","dim":2,"embeds":[1,0.5]} x)", false},
      {R"(["f","m",2])", false},
      {R"(["f","m",2,[1,0.5],"x"])", false},
      {R"(["f","m",2.0,[1,0.5]])", false},
      {R"({"fingerprint":"f","model":"m","dim":2,"embeds":[1,0.5],"dim":2})", false},
      {R"({"fingerprint":"f","model":"m","dim":2e0,"embeds":[1,0.5]})", false},
      {R"({"fingerprint":"f","model":"m","dim":null,"dim":2,"embeds":[1,0.5]})", false},
      {R"({"fingerprint":"f","model":null,"dim":2,"embeds":[1,0.5]})", false},
      // Values that are no whole rows: a short last row, and values without a row length.
      {R"({"fingerprint":"f","model":"m","dim":2,"embeds":[1,0.5,3]})", false},
      {R"({"fingerprint":"f","model":"m","dim":0,"embeds":[1,0.5]})", false},
      {R"({"fingerprint":"f","model":"m","dim":18446744073709551615,"embeds":[1,0.5]})", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    Result<CacheDocument> r = parse_cache_document(c.doc, CacheForm::FlatRows);
    // The message asks for error() only on failure, as an accepted document has none to give.
    ASSERT_EQ(bool(r), c.ok) << (r ? "" : r.error());
    if (r) {
      EXPECT_EQ(*r, want);
    }
  }
  // Three values in rows of two leave one over. The message names both numbers, so its exact
  // wording is checked apart from the table.
  Result<CacheDocument> cut = parse_cache_document(
      R"({"fingerprint":"f","model":"m","dim":2,"embeds":[1,0.5,3]})", CacheForm::FlatRows);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "3 values are not whole rows of 2");
}

// Documents as the program wrote them before both heads shared this type: each still reads, to
// the values it was written from, and writes back byte for byte.
TEST(CacheDocument, FilesWrittenEarlierReadAndWriteBackUnchanged) {
  // The edges of float are included: negative zero, the smallest normal value 1.17549435e-38, the
  // smallest subnormal 1.4e-45 and the lowest finite value. 0.33333334 and 0.70710677 need all
  // eight digits to come back unchanged.
  const std::vector<std::vector<float>> rows = {
      {0.1f, -0.5f, 1e-7f, 2e13f}, {0.0f, -0.0f, 1.17549435e-38f, 1.4e-45f},
      {0.33333334f, -3.4028235e38f, 1.0f, 0.70710677f}};
  struct Case {
    const char* file;
    CacheForm form;
    CacheDocument want;
  };
  // The second document holds the first nine of the values above, in the same order, but in rows
  // of three instead of four.
  const Case cases[] = {
      {"text-head-cache.json", CacheForm::NamedRows,
       {"5b6c0e7d2f1a9b8c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4", "bge-small-en-v1.5@int8",
        {"invoice", "r\u00e9sum\u00e9", "a \"quoted\" \\ id"}, rows}},
      {"image-prompt-cache.json", CacheForm::FlatRows,
       {"0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0",
        "mobileclip2-s2@fp16-vision", {}, {{0.1f, -0.5f, 1e-7f}, {2e13f, 0.0f, -0.0f}, {1.17549435e-38f, 1.4e-45f, 0.33333334f}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Result<std::string> bytes = read_file(std::filesystem::path(VESK_TEST_DATA) / "models" / c.file);
    ASSERT_TRUE(bytes) << bytes.error();
    Result<CacheDocument> doc = parse_cache_document(*bytes, c.form);
    ASSERT_TRUE(doc) << doc.error();
    // Negative zero is the sixth value in both documents. With rows of four that is row 1, column
    // 1, and with rows of three it is row 1, column 2, which is why the index below depends on the
    // form.
    EXPECT_EQ(*doc, c.want);
    // -0.0 equals 0.0: the sign is checked by the bytes written back.
    EXPECT_TRUE(std::signbit(doc->rows[1][c.form == CacheForm::NamedRows ? 1 : 2]));
    // The stored bytes are both the input and the expected output, so a change in key order,
    // spacing or number spelling fails here.
    EXPECT_EQ(write_cache_document(*doc, c.form), *bytes);
  }
}

TEST(CacheDocument, ServesOnlyItsKeysRowCountAndWidth) {
  const std::string fp(64, 'a');
  // Three rows of two values. Each refusal below changes one argument against this document, so it
  // can have only one cause.
  const CacheDocument good{fp, "m", {}, {{1, 0}, {0, 1}, {0.6f, 0.8f}}};
  // Without a known width the rows need only agree with each other; with one they have to match it
  // exactly, so a smaller width fails just as a larger one does.
  EXPECT_TRUE(cache_document_serves(good, fp, "m", 3, std::nullopt));
  EXPECT_TRUE(cache_document_serves(good, fp, "m", 3, 2));
  // Rows of another length than the model's embeddings are stale.
  EXPECT_FALSE(cache_document_serves(good, fp, "m", 3, 3));
  EXPECT_FALSE(cache_document_serves(good, fp, "m", 3, 1));
  EXPECT_FALSE(cache_document_serves(good, std::string(64, 'b'), "m", 3, std::nullopt));
  EXPECT_FALSE(cache_document_serves(good, fp, "m2", 3, std::nullopt));
  EXPECT_FALSE(cache_document_serves(good, fp, "m", 2, std::nullopt)) << "made for more rows";
  EXPECT_FALSE(cache_document_serves(good, fp, "m", 4, std::nullopt)) << "made for fewer rows";
  // Row 1 now has three values while its neighbours have two. Looking at the first row alone would
  // miss this, so the check has to cover the others even when no width is given.
  CacheDocument ragged = good;
  ragged.rows[1].push_back(0);
  EXPECT_FALSE(cache_document_serves(ragged, fp, "m", 3, std::nullopt)) << "rows of two lengths";
}

TEST(CacheDocument, RowsSplitAndJoin) {
  const std::vector<float> flat = {1, 2, 3, 4, 5, 6, 7};
  // Seven values make two rows of three, and the seventh is dropped.
  EXPECT_EQ(split_rows(flat, 3), (std::vector<std::vector<float>>{{1, 2, 3}, {4, 5, 6}}));
  // A width of 0 gives no rows instead of a division by zero, and a width of 8 is longer than the
  // list, so not even one row is complete.
  EXPECT_TRUE(split_rows(flat, 0).empty());
  EXPECT_TRUE(split_rows(flat, 8).empty());
  // Joining restores the list only when splitting left nothing over, as with width 1. After a
  // split by 3 it would give back six values.
  EXPECT_EQ(join_rows(split_rows(flat, 1)), flat);
  EXPECT_TRUE(join_rows({}).empty());
}

}  // namespace cache_document_test
}  // namespace vesk::models
