// The PDF text reader on poppler, built as a module of its own (libvesk_pdf.so) that the
// program loads when the first PDF comes: poppler and the libraries it pulls in (fonts, colour
// management, image codecs, NSS) then cost nothing to the runs that read no PDF.
//
// Its table (pdf_module.h) holds one function, pages (see src/file/pdf.cpp for its use).
#include <climits>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "base/module_interface.h"
#include "file/poppler/pdf_module.h"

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

int pages(const char* data, size_t size,
          int (*page)(void* context, const char* utf8, size_t length), void* context,
          char* error, size_t error_size) noexcept {
  return vesk::catch_at_boundary(
      [&] {
        silence_poppler();
        keep_global_parameters();
        if (size > static_cast<size_t>(INT_MAX)) return int(VESK_PDF_CANNOT_OPEN);
        std::unique_ptr<poppler::document> doc(
            poppler::document::load_from_raw_data(data, static_cast<int>(size)));
        if (!doc) return int(VESK_PDF_CANNOT_OPEN);
        if (doc->is_locked()) return int(VESK_PDF_LOCKED);
        const int count = doc->pages();
        for (int i = 0; i < count; ++i) {
          std::unique_ptr<poppler::page> p(doc->create_page(i));
          if (!p) continue;
          poppler::byte_array utf8 =
              p->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
          if (page(context, utf8.data(), utf8.size()) != 0) break;
        }
        return int(VESK_PDF_DONE);
      },
      [&](const char* why) {
        vesk::copy_module_message(error, error_size, why);
        return int(VESK_PDF_FAILED);
      });
}

const VeskPdfModule kTable = {sizeof(VeskPdfModule), pages};

}  // namespace

VESK_MODULE_ENTRY(kTable, kPdfModuleInterface)
