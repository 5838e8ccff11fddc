// The interface of the PDF reader module, libvesk_pdf.so (pdf_pages.cpp beside this file), which
// the program loads when the first PDF comes (src/file/pdf.cpp). See base/module_interface.h for
// how a module offers its table.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The interface version of the table below.
inline constexpr uint32_t kPdfModuleInterface = 1;

extern "C" {

// What VeskPdfModule::pages returns.
enum VeskPdfResult {
  VESK_PDF_DONE = 0,
  VESK_PDF_CANNOT_OPEN = 1,  // not a document poppler can open
  VESK_PDF_LOCKED = 2,       // locked by a password
  VESK_PDF_FAILED = 3,       // reading failed: the reason is in `error`
};

struct VeskPdfModule {
  uint32_t size;  // sizeof(VeskPdfModule)

  // Opens the PDF in data[0, size) (read in place: the bytes must outlive the call) and hands the
  // UTF-8 text of each page, in order, to `page`; a page poppler cannot create is skipped. `page`
  // returns nonzero to stop. Returns a VeskPdfResult; for VESK_PDF_FAILED the reason, cut to
  // `error_size` bytes with its terminating NUL, is in `error`.
  int (*pages)(const char* data, size_t size,
               int (*page)(void* context, const char* utf8, size_t length), void* context,
               char* error, size_t error_size);
};

}  // extern "C"
