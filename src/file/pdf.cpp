#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <optional>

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

// PDF white space and delimiters, the bytes that end a token.
bool is_pdf_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}
bool ends_token(char c) {
  return is_pdf_space(c) || std::string_view("()<>[]{}/%").find(c) != std::string_view::npos;
}

// Reads the PDF tokens of `bytes` from a position on.
struct PdfTokens {
  std::string_view bytes;
  size_t at = 0;

  void skip_space() {
    while (at < bytes.size() && is_pdf_space(bytes[at])) ++at;
  }
  // The next token when it is an integer without a minus sign (saturated far above any file's
  // length). Like poppler's lexer, the digits end at any other byte.
  std::optional<uint64_t> number() {
    skip_space();
    size_t end = at < bytes.size() && bytes[at] == '+' ? at + 1 : at;
    const size_t digits = end;
    uint64_t value = 0;
    for (; end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9'; ++end) {
      value = std::min<uint64_t>(value * 10 + uint64_t(bytes[end] - '0'), uint64_t(1) << 60);
    }
    if (end == digits) return std::nullopt;
    at = end;
    return value;
  }
  // Steps over the next token when it is `word`.
  bool keyword(std::string_view word) {
    skip_space();
    const size_t end = at + word.size();
    if (bytes.substr(at, word.size()) != word || (end < bytes.size() && !ends_token(bytes[end]))) {
      return false;
    }
    at = end;
    return true;
  }
  // Steps over a cross-reference entry: offset, generation, then "n" (in use) or "f" (free).
  bool entry() { return number() && number() && (keyword("n") || keyword("f")); }
};

// Every position just after `key` where it stands as a token of its own.
template <class Visit>
bool any_key(std::string_view bytes, std::string_view key, bool name, Visit visit) {
  for (size_t at = bytes.find(key); at != std::string_view::npos; at = bytes.find(key, at + 1)) {
    const size_t end = at + key.size();
    // A keyword starts a token; a name (which starts with its own delimiter) and a keyword both
    // end one.
    if (!name && at > 0 && !ends_token(bytes[at - 1])) continue;
    if (end < bytes.size() && !ends_token(bytes[end])) continue;
    if (visit(end)) return true;
  }
  return false;
}

}  // namespace

bool pdf_declares_oversized_xref(std::string_view bytes) {
  const uint64_t limit = bytes.size();
  const auto beyond = [&](uint64_t first, uint64_t count) { return first + count > limit; };
  // "xref" then subsections: "first count" and that many entries. (A walk ends at the first token
  // that is no number, "n" or "f", so the walks from different "xref" never overlap.)
  const bool table = any_key(bytes, "xref", false, [&](size_t at) {
    PdfTokens t{bytes, at};
    while (true) {
      const auto first = t.number();
      const auto count = first ? t.number() : std::nullopt;
      if (!count) return false;
      if (beyond(*first, *count)) return true;
      // poppler gives up on the table at the first token that breaks an entry.
      for (uint64_t i = 0; i < *count; ++i) {
        if (!t.entry()) return false;
      }
    }
  });
  if (table) return true;
  // The /Size of a trailer or a cross-reference stream.
  const bool size = any_key(bytes, "/Size", true, [&](size_t at) {
    PdfTokens t{bytes, at};
    const auto value = t.number();
    return value && beyond(0, *value);
  });
  if (size) return true;
  // A cross-reference stream's /Index: [first count first count ...].
  const bool index = any_key(bytes, "/Index", true, [&](size_t at) {
    PdfTokens t{bytes, at};
    t.skip_space();
    if (t.at == bytes.size() || bytes[t.at] != '[') return false;
    ++t.at;
    while (true) {
      const auto first = t.number();
      const auto count = first ? t.number() : std::nullopt;
      if (!count) return false;
      if (beyond(*first, *count)) return true;
    }
  });
  if (index) return true;
  // An object header "number generation obj": rebuilding a damaged table, poppler sizes it to
  // the largest object number it finds. (Read backwards from "obj" over white space and digits
  // only, so no byte is read twice.)
  return any_key(bytes, "obj", false, [&](size_t end) {
    size_t at = end - 3;
    const auto number_before = [&]() -> std::optional<uint64_t> {
      while (at > 0 && is_pdf_space(bytes[at - 1])) --at;
      const size_t digits_end = at;
      while (at > 0 && bytes[at - 1] >= '0' && bytes[at - 1] <= '9') --at;
      if (at == digits_end) return std::nullopt;
      return PdfTokens{bytes, at}.number();
    };
    const auto generation = number_before();
    const auto number = generation ? number_before() : std::nullopt;
    return number && beyond(*number, 1);
  });
}

Result<std::string> read_pdf_text(std::string_view bytes, size_t enough_visible_bytes) {
  Result<const VeskPdfModule*> module = pdf_module().table_in_use();
  if (!module) return Err("pdf: " + module.error());
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return Err("pdf: file too large");
  if (pdf_declares_oversized_xref(bytes)) return Err("pdf: cannot open document");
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
