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

// Whether `bytes` declares a cross-reference table with more entries than the file has bytes: an
// "xref" subsection whose first object number plus entry count, or a /Size, or a pair of an /Index
// array, above the file's length. No real document can hold that many objects (each takes several
// bytes), while poppler sizes its table to the declared count before reading a single entry, so a
// few hundred bytes could make it allocate and clear hundreds of megabytes. read_pdf_text refuses
// such a document as one it cannot open.
bool pdf_declares_oversized_xref(std::string_view bytes);

// The text of every page of the PDF in `bytes`, each page followed by a line feed. An error for a
// document poppler cannot open (or that is locked by a password), or that declares an oversized
// cross-reference table.
//
// `enough_visible_bytes`, when not zero, lets reading stop early: once the text gathered holds
// more than that many bytes outside white space, later pages are not read. (A caller that keeps
// only the first N bytes of tidied text loses nothing by passing N.)
Result<std::string> read_pdf_text(std::string_view bytes, size_t enough_visible_bytes = 0);

}  // namespace vesk
