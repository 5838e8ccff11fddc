#include <cstdint>

#include "file/extract.h"
#include "file/text_internal.h"
#include "file/zip.h"

namespace vesk {

using file::detail::MarkupText;
using file::detail::TidyWriter;

namespace {

// Decompressed bytes read from one package at most. Each member is already cut at 64 MiB; this
// also bounds packages of many parts that expand hugely but yield no text.
constexpr uint64_t kOfficeReadBudget = uint64_t{256} << 20;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

bool is_office_text_part(std::string_view name) {
  return name == "word/document.xml" || name == "xl/sharedStrings.xml" ||
         (starts_with(name, "ppt/slides/slide") && ends_with(name, ".xml"));
}

std::optional<size_t> next_office_text_part(const std::vector<std::string_view>& names, size_t from) {
  for (size_t i = from; i < names.size(); ++i)
    if (is_office_text_part(names[i])) return i;
  return std::nullopt;
}

std::optional<std::string> office_text(std::string_view bytes) {
  auto zip = ZipArchive::open(bytes);
  if (!zip) return std::nullopt;
  const std::vector<std::string_view> names = zip->names();

  // Each part is read a piece at a time and only until the clean-up has all the text it keeps;
  // `collected` counts the text gathered (with a line feed after each part), which decides
  // whether a further part is read.
  TidyWriter tidy;
  uint64_t collected = 0;
  uint64_t read_total = 0;
  for (auto part = next_office_text_part(names, 0); part; part = next_office_text_part(names, *part + 1)) {
    auto index = zip->find(names[*part]);
    MarkupText text(tidy, /*office=*/true);
    auto read = zip->read_pieces(*index, [&](std::string_view piece) {
      read_total += piece.size();
      return text.add(piece);
    });
    // A damaged part spoils the whole document (damage past the point where the text is
    // complete is never read).
    if (!read || !text.finish(read->cut)) return std::nullopt;
    if (tidy.full()) break;
    tidy.add("\n");
    collected += text.collected() + 1;
    if (collected > kExtractTextLimit || read_total > kOfficeReadBudget) break;
  }
  return tidy.finish();
}

}  // namespace vesk
