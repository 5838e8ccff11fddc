// PDF text through poppler, with poppler's diagnostics kept off the standard streams.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk {

// The module that holds the PDF reader (loaded on first use, see base/module.h).
inline constexpr std::string_view kPdfModule = "libvesk_pdf.so";

// Loads the PDF reader module if no call has yet; the error "cannot load libvesk_pdf.so: {why}"
// when it cannot be used. Prints nothing (reading a document without it prints the run's one
// warning).
Status pdf_module_status();

// The text of every page of the PDF in `bytes`, each page followed by a line feed. An error for a
// document poppler cannot open (or that is locked by a password).
//
// `enough_visible_bytes`, when not zero, lets reading stop early: once the text gathered holds
// more than that many bytes outside white space, later pages are not read. (A caller that keeps
// only the first N bytes of tidied text loses nothing by passing N.)
Result<std::string> read_pdf_text(std::string_view bytes, size_t enough_visible_bytes = 0);

}  // namespace vesk
