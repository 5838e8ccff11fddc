/*
 * Counts characters, receipt words and money amounts in recognised text, and turns the counts into
 * a legibility filter and votes. The counters share no state, and ocr_votes applies its two rules
 * independently, so one text can earn both votes.
 */
#include "ocr/ocr_text.h"

#include <unicode/uchar.h>

#include "regex/regex.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace vesk::ocr {
namespace {

// A currency sign, at most one space, digits, a point or comma and exactly two digits; or such
// an amount without the sign, standing between word boundaries.
constinit LazyRegex kMoneyRe{R"([$€£]\s?\d+[.,]\d{2}|\b\d+[.,]\d{2}\b)"};

bool is_alphanumeric(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  // Alphabetic already covers letter numbers such as Roman numeral signs; the categories below add
  // decimal digits and others such as ½.
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(cp);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

}  // namespace

size_t count_alphanumeric(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    utf8::Decoded d = utf8::decode(text, i);
    if (d.valid && is_alphanumeric(d.cp)) ++n;
    i += d.len;
  }
  return n;
}

OcrText keep_if_legible(OcrText result) {
  if (count_alphanumeric(result.text) >= 3) return result;
  return OcrText{};
}

size_t count_receipt_words(std::string_view text) {
  std::string lower = unicode::to_lower(text);
  size_t hits = 0;
  for (std::string_view word : kReceiptWords) {
    // This is a substring search, so "subtotal" alone scores two hits, its own and the one for
    // "total".
    if (lower.find(word) != std::string::npos) ++hits;
  }
  return hits;
}

size_t count_money_amounts(std::string_view text) { return kMoneyRe->count(text); }

std::vector<Vote> ocr_votes(const OcrText& result) {
  std::vector<Vote> votes;
  // For example, "Total 12.34" and "Tax 1.05" give two words and two amounts, just enough.
  if (count_receipt_words(result.text) >= 2 && count_money_amounts(result.text) >= 2) {
    votes.push_back(make_vote("receipt", "ocr:receipt_keywords", 0.6f, Stage::AImage));
  }
  if (result.word_count >= 60 && result.density >= 0.12f) {
    votes.push_back(make_vote("document_scan", "ocr:text_density", 0.45f, Stage::AImage));
  }
  return votes;
}

}  // namespace vesk::ocr
