#include <climits>
#include <memory>
#include <mutex>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "base/unicode.h"
#include "base/utf8.h"
#include "file/extract.h"
#include "file/pdf_reader.h"

namespace vesk {
namespace {

// poppler reports problems of damaged files through a process-wide hook that prints on standard
// error by default; they are of no use to anyone here, so the hook drops them.
void drop_poppler_message(const std::string&, void*) {}

void silence_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(drop_poppler_message, nullptr); });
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

}  // namespace

Result<std::string> read_pdf_text(std::string_view bytes, size_t enough_visible_bytes) {
  silence_poppler();
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return Err("pdf: file too large");
  // poppler reads from the buffer in place; the caller's bytes outlive the document.
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) return Err("pdf: cannot open document");
  if (doc->is_locked()) return Err("pdf: document is locked");

  std::string text;
  size_t visible = 0;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    std::string_view chunk(utf8.data(), utf8.size());
    // poppler may pass on unpaired surrogates of broken text encodings.
    if (utf8::is_valid(chunk)) {
      text.append(chunk);
    } else {
      text.append(utf8::lossy(chunk));
    }
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    if (enough_visible_bytes) {
      visible += visible_bytes(chunk);
      if (visible > enough_visible_bytes) break;
    }
  }
  return text;
}

std::optional<std::string> pdf_text(std::string_view bytes) {
  // Hand poppler a copy: the bytes it reads are then its own for the document's lifetime.
  std::string copy(bytes);
  auto text = read_pdf_text(copy, kExtractTextLimit);
  if (!text) return std::nullopt;
  return tidy_extracted_text(*text);
}

}  // namespace vesk
