// The clean-up shared by every extractor, and the tag and entity stripper.
#include <algorithm>
#include <cstring>

#include <unicode/uchar.h>

#include "base/unicode.h"
#include "base/utf8.h"
#include "file/extract.h"
#include "file/text_internal.h"

namespace vesk {
namespace file::detail {

bool is_alphanumeric(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(cp);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

void strip_tags_into(std::string_view text, std::string& out, bool office_runs) {
  // The closing tags that end a paragraph or a text run in Office XML, and what replaces them.
  struct Run {
    std::string_view tag;
    char with;
  };
  static constexpr Run kRuns[] = {
      {"</w:p>", '\n'}, {"</a:p>", '\n'}, {"</w:t>", ' '}, {"</a:t>", ' '}, {"</t>", ' '}};
  bool inside = false;
  const size_t n = text.size();
  size_t copy_from = 0;  // start of the pending run of plain characters (when outside a tag)
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c != '<' && c != '>') continue;
    if (!inside) out.append(text, copy_from, i - copy_from);
    if (c == '<' && office_runs) {
      // These tags never overlap one another, so replacing them all in one pass is the same as
      // replacing each kind in turn. Their replacement is copied only outside a tag.
      bool replaced = false;
      for (const Run& r : kRuns) {
        if (text.compare(i, r.tag.size(), r.tag) == 0) {
          if (!inside) out.push_back(r.with);
          i += r.tag.size() - 1;
          replaced = true;
          break;
        }
      }
      if (replaced) {
        copy_from = i + 1;
        continue;
      }
    }
    inside = c == '<';
    copy_from = i + 1;
  }
  if (!inside) out.append(text, copy_from, n - copy_from);
}

void decode_entities(std::string& s, size_t from) {
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
  // Each replacement is shorter than its entity, so each pass compacts the text in place.
  for (const auto& [entity, with] : kEntities) {
    size_t hit = s.find(entity, from);
    if (hit == std::string::npos) continue;
    char* p = s.data();
    const size_t n = s.size();
    size_t write = hit;
    size_t read = hit;
    while (read < n) {
      if (s.compare(read, entity.size(), entity) == 0) {
        std::memcpy(p + write, with.data(), with.size());
        write += with.size();
        read += entity.size();
        continue;
      }
      size_t next = s.find(entity, read);  // s[read..] is not yet overwritten: write <= read
      size_t stop = next == std::string::npos ? n : next;
      std::memmove(p + write, p + read, stop - read);
      write += stop - read;
      read = stop;
    }
    s.resize(write);
  }
}

}  // namespace file::detail

using namespace file::detail;

std::string strip_tags_and_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  strip_tags_into(text, out, /*office_runs=*/false);
  decode_entities(out, 0);
  return out;
}

std::optional<std::string> tidy_extracted_text(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kExtractTextLimit + 1024));
  bool started = false;     // a non-blank line has been seen
  bool prev_blank = false;
  for (std::string_view line : collect_lines(text)) {
    line = unicode::trim_end(line);
    const bool blank = line.empty();
    if (blank && (!started || prev_blank)) continue;
    started = true;
    prev_blank = blank;
    out.append(line);
    out.push_back('\n');
    if (out.size() > kExtractTextLimit) break;
  }

  std::string_view kept = unicode::trim(out);

  size_t alnum = 0;
  for (size_t i = 0; i < kept.size() && alnum < 8;) {
    utf8::Decoded d = utf8::decode(kept, i);
    if (d.valid && is_alphanumeric(d.cp)) ++alnum;
    i += d.len;
  }
  if (alnum < 8) return std::nullopt;
  return std::string(kept);
}

}  // namespace vesk
