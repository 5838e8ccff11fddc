#include <climits>
#include <mutex>

#include "base/module.h"
#include "base/standard_error.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "file/extract.h"
#include "file/pdf_reader.h"

namespace vesk {
namespace {

// The PDF reader module (src/file/poppler/), loaded on first use from the program's own folder
// (where the build puts it), else from the library search path.
using PdfPages = int (*)(const char*, size_t, int (*)(void*, const char*, size_t), void*);

struct PdfModule {
  PdfPages pages = nullptr;
  std::string error;  // why it could not be loaded: "cannot load {module}: {why}"
};

const PdfModule& pdf_module() {
  static std::once_flag once;
  static PdfModule module;
  std::call_once(once, [] {
    const std::string prefix = "cannot load " + std::string(kPdfModule) + ": ";
    Result<void*> lib = open_program_module(kPdfModule);
    if (!lib) {
      module.error = prefix + lib.error();
      return;
    }
    Result<void*> pages = module_symbol(*lib, kPdfModule, "vesk_pdf_pages");
    if (!pages) {
      module.error = prefix + pages.error();
      return;
    }
    module.pages = reinterpret_cast<PdfPages>(*pages);
  });
  return module;
}

// The module for reading a document: when it is missing, the run's one warning says so (every
// PDF then goes without its text).
const PdfModule& pdf_module_in_use() {
  const PdfModule& module = pdf_module();
  if (module.pages == nullptr) {
    static std::once_flag warned;
    std::call_once(warned,
                   [&] { write_stderr("warning: pdf reader unavailable: " + module.error + "\n"); });
  }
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

  static int add(void* context, const char* utf8, size_t length) {
    auto& self = *static_cast<PageText*>(context);
    std::string_view chunk(utf8, length);
    // poppler may pass on unpaired surrogates of broken text encodings.
    if (utf8::is_valid(chunk)) {
      self.text.append(chunk);
    } else {
      self.text.append(utf8::lossy(chunk));
    }
    if (self.text.empty() || self.text.back() != '\n') self.text.push_back('\n');
    if (self.enough_visible_bytes) {
      self.visible += visible_bytes(chunk);
      if (self.visible > self.enough_visible_bytes) return 1;
    }
    return 0;
  }
};

}  // namespace

Result<std::string> read_pdf_text(std::string_view bytes, size_t enough_visible_bytes) {
  const PdfModule& module = pdf_module_in_use();
  if (module.pages == nullptr) return Err("pdf: " + module.error);
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return Err("pdf: file too large");
  PageText out;
  out.enough_visible_bytes = enough_visible_bytes;
  // poppler reads from the buffer in place; the caller's bytes outlive the document.
  switch (module.pages(bytes.data(), bytes.size(), &PageText::add, &out)) {
    case 0: return std::move(out.text);
    case 2: return Err("pdf: document is locked");
    default: return Err("pdf: cannot open document");
  }
}

Status pdf_module_status() {
  const PdfModule& module = pdf_module();
  if (module.pages == nullptr) return Err(module.error);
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
