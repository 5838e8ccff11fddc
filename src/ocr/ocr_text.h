// What an OCR run gives back, the filter every result passes, and the votes drawn from it.
//
// Whatever engine read the image, a result with fewer than three letters or digits is noise
// (specks, rulings, a logo) and becomes the empty text. The votes are deterministic: receipt
// words together with money amounts say `receipt`; many words covering much of the image say
// `document_scan`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fusion/vote.h"

namespace vesk::ocr {

struct OcrText {
  std::string text;         // the recognised lines joined by "\n"
  uint64_t word_count = 0;  // as the engine counts words
  float density = 0.0f;     // share of the image covered by recognised text, in [0, 1]
  bool operator==(const OcrText&) const = default;
};

// Characters that are letters or digits: Unicode Alphabetic, or a number category (Nd, Nl, No).
// Invalid UTF-8 counts as U+FFFD, which is neither.
size_t count_alphanumeric(std::string_view text);

// The result unchanged when its text holds 3 or more letters or digits, else the empty OcrText.
OcrText keep_if_legible(OcrText result);

// The receipt words, each counted once when it occurs anywhere in the lowercased text.
inline constexpr std::string_view kReceiptWords[] = {
    "total", "subtotal", "tax",     "change",     "cash",    "visa",   "mastercard",
    "receipt", "qty",    "amount due", "invoice", "payment", "tender", "balance",
};

// How many receipt words occur in the text (full Unicode lowercasing first).
size_t count_receipt_words(std::string_view text);
// How many money amounts the text holds ($12.34, € 5,00, 4.50), leftmost-first, non-overlapping.
size_t count_money_amounts(std::string_view text);

// Zero, one or two A-image votes, in this order: `receipt` ("ocr:receipt_keywords", 0.6) for at
// least 2 receipt words and 2 amounts; `document_scan` ("ocr:text_density", 0.45) for at least
// 60 words and a density of at least 0.12.
std::vector<Vote> ocr_votes(const OcrText& result);

}  // namespace vesk::ocr
