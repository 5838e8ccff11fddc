// Checksums and digit helpers that tell a well-shaped value from a valid one.
// All texts are UTF-8; nothing here fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vesk {

// The text without its white space is an IBAN (ISO 13616 shape) whose mod-97 check gives 1.
bool is_valid_iban(std::string_view text);
// The text without white space and hyphens, after an optional "ISBN"/"isbn"/"Isbn" prefix, is
// a valid ISBN-10 (last character may be X or x) or ISBN-13 (978 or 979 prefix).
bool is_valid_isbn(std::string_view text);
// The digits (values 0..9, rightmost is the check digit) carry a correct Luhn check digit.
// An empty list passes; callers test the digit count themselves.
bool luhn_check(std::span<const uint8_t> digits);

// The ASCII digits 0..9 of the text, in order.
std::string digits_only(std::string_view text);
// The text without its Unicode white-space characters; invalid bytes are kept as they are. The
// copy stops once it is longer than `limit` bytes, so a caller that only accepts short values
// need not copy a long text: a result longer than `limit` means the whole one is too.
std::string strip_whitespace(std::string_view text, size_t limit = SIZE_MAX);
// The same without hyphen-minus characters as well.
std::string strip_isbn_separators(std::string_view text, size_t limit = SIZE_MAX);

}  // namespace vesk
