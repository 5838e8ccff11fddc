// The clean-up shared by every extractor, and the tag and entity stripper.
#include <algorithm>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "extract/extract.h"
#include "extract/text_internal.h"

namespace vesk {
namespace extract_internal {

bool is_white_space(int32_t c) { return c >= 0 && u_isUWhiteSpace(c); }

bool is_alphanumeric(int32_t c) {
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

size_t trimmed_end(std::string_view s) {
  // Walk back one character at a time; only trailing white space is ever decoded.
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
    int32_t i = 0;
    const int32_t n = static_cast<int32_t>(end - start);
    int32_t c;
    U8_NEXT(s.data() + start, i, n, c);
    if (i != n || !is_white_space(c)) return end;  // not one whole white-space character
    end = start;
  }
  return 0;
}

size_t trimmed_start(std::string_view s) {
  int64_t i = 0;
  const int64_t n = static_cast<int64_t>(s.size());
  while (i < n) {
    int64_t at = i;
    int32_t c;
    U8_NEXT(s.data(), i, n, c);
    if (!is_white_space(c)) return static_cast<size_t>(at);
  }
  return s.size();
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

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // Take as many bytes as continue a well-formed sequence; a short take is one invalid subpart.
    size_t take = len ? 1 : 0;
    while (take && take < len && i + take < n) {
      unsigned char b = p[i + take];
      bool ok = take == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
      if (!ok) break;
      ++take;
    }
    if (len && take == len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += take ? take : 1;
    }
  }
  return out;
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

}  // namespace extract_internal

using namespace extract_internal;

std::string strip_tags_and_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  strip_tags_into(text, out, /*office_runs=*/false);
  decode_entities(out, 0);
  return out;
}

std::vector<std::string_view> collect_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

std::optional<std::string> tidy_extracted_text(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kExtractTextLimit + 1024));
  bool started = false;     // a non-blank line has been seen
  bool prev_blank = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t stop = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(start, stop - start);
    start = lf == std::string_view::npos ? text.size() : lf + 1;

    line = line.substr(0, trimmed_end(line));
    const bool blank = line.empty();
    if (blank && (!started || prev_blank)) continue;
    started = true;
    prev_blank = blank;
    out.append(line);
    out.push_back('\n');
    if (out.size() > kExtractTextLimit) break;
  }

  size_t end = trimmed_end(out);
  size_t begin = trimmed_start(std::string_view(out).substr(0, end));
  std::string_view kept = std::string_view(out).substr(begin, end - begin);

  size_t alnum = 0;
  int64_t i = 0;
  const int64_t n = static_cast<int64_t>(kept.size());
  while (i < n && alnum < 8) {
    int32_t c;
    U8_NEXT(kept.data(), i, n, c);
    if (is_alphanumeric(c)) ++alnum;
  }
  if (alnum < 8) return std::nullopt;
  return std::string(kept);
}

}  // namespace vesk
