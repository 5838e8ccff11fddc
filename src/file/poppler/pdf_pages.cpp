// The PDF text reader on poppler, built as a module of its own (libvesk_pdf.so) that the
// program loads when the first PDF comes: poppler and the libraries it pulls in (fonts, colour
// management, image codecs, NSS) then cost nothing to the runs that read no PDF.
//
// The module offers one C function, vesk_pdf_pages (see src/file/pdf.cpp for its use).
#include <climits>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

namespace {

// poppler reports problems of damaged files through a process-wide hook that prints on standard
// error by default; they are of no use to anyone here, so the hook drops them.
void drop_poppler_message(const std::string&, void*) {}

void silence_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(drop_poppler_message, nullptr); });
}

// poppler builds its process-wide parameters (encoding tables and font settings, some read from
// disk) when a document opens while no other is open, and drops them when the last one closes:
// several times the cost of reading a small PDF. An empty document held open for the rest of the
// process keeps them for every later one. It is closed when the process ends (before poppler's
// own libraries are unloaded), so nothing is left allocated.
void keep_global_parameters() {
  static const char kEmpty[] =
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
      "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
  static const std::unique_ptr<poppler::document> kept(
      poppler::document::load_from_raw_data(kEmpty, int(sizeof kEmpty - 1)));
}

}  // namespace

// Opens the PDF in data[0, size) (read in place: the bytes must outlive the call) and hands the
// UTF-8 text of each page, in order, to `page`; a page poppler cannot create is skipped. `page`
// returns nonzero to stop. Returns 0, 1 when the document cannot be opened, 2 when it is locked.
extern "C" int vesk_pdf_pages(const char* data, size_t size,
                              int (*page)(void* context, const char* utf8, size_t length),
                              void* context) {
  silence_poppler();
  keep_global_parameters();
  if (size > static_cast<size_t>(INT_MAX)) return 1;
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(data, static_cast<int>(size)));
  if (!doc) return 1;
  if (doc->is_locked()) return 2;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> p(doc->create_page(i));
    if (!p) continue;
    poppler::byte_array utf8 =
        p->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    if (page(context, utf8.data(), utf8.size()) != 0) break;
  }
  return 0;
}
