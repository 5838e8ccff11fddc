#include <climits>
#include <new>

#include "base/module.h"
#include "base/standard_error.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "file/extract.h"
#include "file/pdf_reader.h"
#include "file/poppler/pdf_module.h"

namespace vesk {
namespace {

// The PDF reader module (src/file/poppler/), loaded on first use from the program's own folder
// (where the build puts it), else from the library search path. When it is missing, reading a
// document prints the run's one warning (every PDF then goes without its text).
ProgramModule<VeskPdfModule>& pdf_module() {
  static ProgramModule<VeskPdfModule> module(kPdfModule, "pdf reader", kPdfModuleInterface);
  return module;
}

size_t visible_bytes(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size();) {
    utf8::Decoded d = utf8::decode(s, i);
    if (!d.valid || !unicode::is_white_space(d.cp)) count += d.len;
    i += d.len;
  }
  return count;
}

// Gathers the pages' text as the module hands it over.
struct PageText {
  std::string text;
  size_t visible = 0;
  size_t enough_visible_bytes = 0;
  bool out_of_memory = false;

  // Called by the module: a failed allocation stops the reading instead of leaving this function.
  static int add(void* context, const char* utf8, size_t length) noexcept {
    auto& self = *static_cast<PageText*>(context);
    try {
      return self.append(std::string_view(utf8, length));
    } catch (const std::bad_alloc&) {
      self.out_of_memory = true;
      return 1;
    }
  }

  int append(std::string_view chunk) {
    // poppler may pass on unpaired surrogates of broken text encodings.
    if (utf8::is_valid(chunk)) {
      text.append(chunk);
    } else {
      text.append(utf8::lossy(chunk));
    }
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    if (enough_visible_bytes) {
      visible += visible_bytes(chunk);
      if (visible > enough_visible_bytes) return 1;
    }
    return 0;
  }
};

}  // namespace

Result<std::string> read_pdf_text(std::string_view bytes, size_t enough_visible_bytes) {
  Result<const VeskPdfModule*> module = pdf_module().table_in_use();
  if (!module) return Err("pdf: " + module.error());
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return Err("pdf: file too large");
  PageText out;
  out.enough_visible_bytes = enough_visible_bytes;
  char error[512] = "";
  // poppler reads from the buffer in place; the caller's bytes outlive the document.
  const int rc =
      (*module)->pages(bytes.data(), bytes.size(), &PageText::add, &out, error, sizeof error);
  // Memory running out is the item's error, as anywhere else in its classification.
  if (out.out_of_memory) throw std::bad_alloc();
  switch (rc) {
    case VESK_PDF_DONE: return std::move(out.text);
    case VESK_PDF_LOCKED: return Err("pdf: document is locked");
    case VESK_PDF_FAILED: return Err("pdf: " + utf8::lossy(error));
    default: return Err("pdf: cannot open document");
  }
}

Status pdf_module_status() {
  if (Result<const VeskPdfModule*> module = pdf_module().table(); !module) {
    return Err(module.error());
  }
  return {};
}

std::optional<std::string> pdf_text(std::string_view bytes) {
  // Hand poppler a copy: the bytes it reads are then its own for the document's lifetime.
  std::string copy(bytes);
  auto text = read_pdf_text(copy, kExtractTextLimit);
  if (!text) return std::nullopt;
  return tidy_extracted_text(*text);
}

}  // namespace vesk
