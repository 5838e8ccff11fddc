#include <cstdint>

#include "file/extract.h"
#include "file/text_internal.h"
#include "file/zip.h"

namespace vesk {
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

  std::string buffer;
  uint64_t read_total = 0;
  for (auto part = next_office_text_part(names, 0); part; part = next_office_text_part(names, *part + 1)) {
    auto xml = zip->read_text(names[*part]);
    if (!xml) return std::nullopt;  // a damaged part spoils the whole document
    read_total += xml->size();
    size_t from = buffer.size();
    file::detail::strip_tags_into(*xml, buffer, /*office_runs=*/true);
    file::detail::decode_entities(buffer, from);
    buffer.push_back('\n');
    if (buffer.size() > kExtractTextLimit || read_total > kOfficeReadBudget) break;
  }
  return tidy_extracted_text(buffer);
}

}  // namespace vesk
