#include "ocr/ocr_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::ocr {
namespace ocr_text_test {

TEST(KeepIfLegible, NeedsThreeLettersOrDigits) {
  struct Case {
    std::string text;
    bool kept;
  } cases[] = {
      {"a b", false},
      {"a 1 b", true},
      {"", false},
      {"-- .. //", false},
      {"\xc3\xa9\xc3\xa8", false},          // two accented letters
      {"\xc3\xa9\xc3\xa8\xd9\xa3", true},   // plus an Arabic-Indic digit (Nd)
      {"\xe2\x85\xa0\xc2\xbd x", true},     // Roman numeral one (Nl), one half (No)
      {"\xe4\xb8\x80\xe4\xba\x8c\xe4\xb8\x89", true},  // three CJK ideographs
      {"ab\xff\xfe", false},                // invalid bytes are not letters
      {"x\xcc\x81y", false},                // a combining acute accent is not Alphabetic
  };
  for (const auto& c : cases) {
    OcrText in{c.text, 7, 0.25f};
    OcrText want = c.kept ? in : OcrText{};
    EXPECT_EQ(keep_if_legible(in), want) << c.text;
  }
}

TEST(CountReceiptWords, SubstringsOfTheLowercasedTextEachOnce) {
  struct Case {
    std::string text;
    size_t want;
  } cases[] = {
      {"Subtotal", 2},  // subtotal and total
      {"TOTAL total Total", 1},
      {"AMOUNT DUE", 1},
      {"amount  due", 0},
      {"Taxi", 1},  // inside a longer word
      {"receipt invoice payment tender balance qty visa mastercard cash change", 10},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(count_receipt_words(c.text), c.want) << c.text;
}

TEST(CountMoneyAmounts, SignedOrStandingAlone) {
  struct Case {
    std::string text;
    size_t want;
  } cases[] = {
      {"4.50 5.00", 2},
      {"$12,99", 1},
      {"$ 12.99", 1},
      {"$  12.99", 1},  // the second alternative still finds 12.99
      {"$12.345", 1},   // $12.34: the signed form needs no boundary after the decimals
      {"12.345", 0},
      {"\xe2\x82\xac" "5,00 \xc2\xa3" "3.10", 2},
      {"a12.34", 0},   // no word boundary before the digits
      {"\xd9\xa1\xd9\xa2.\xd9\xa3\xd9\xa4", 1},  // any decimal digits count
      {"1.2.34", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(count_money_amounts(c.text), c.want) << c.text;
}

TEST(OcrVotes, ReceiptAndDocumentScan) {
  const Vote receipt = make_vote("receipt", "ocr:receipt_keywords", 0.6f, Stage::AImage);
  const Vote scan = make_vote("document_scan", "ocr:text_density", 0.45f, Stage::AImage);
  struct Case {
    OcrText in;
    std::vector<Vote> want;
  } cases[] = {
      {{"Subtotal 4.50\nTotal 5.00", 4, 0.05f}, {receipt}},
      {{"TOTAL $12,99", 2, 0.05f}, {}},
      {{"Subtotal $12,99", 2, 0.05f}, {}},  // two words, one amount
      {{"words", 59, 0.9f}, {}},
      {{"words", 60, 0.12f}, {scan}},
      {{"words", 60, 0.1199f}, {}},
      {{"tax 1.00 cash 2.00", 200, 0.5f}, {receipt, scan}},
      {{"", 0, 0.0f}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ocr_votes(c.in), c.want) << c.in.text;
}

}  // namespace ocr_text_test
}  // namespace vesk::ocr
