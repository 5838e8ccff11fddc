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

void strip_tags_into(std::string_view text, std::string& out, bool office_runs, bool& inside) {
  // The closing tags that end a paragraph or a text run in Office XML, and what replaces them.
  struct Run {
    std::string_view tag;
    char with;
  };
  static constexpr Run kRuns[] = {
      {"</w:p>", '\n'}, {"</a:p>", '\n'}, {"</w:t>", ' '}, {"</a:t>", ' '}, {"</t>", ' '}};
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
  bool inside = false;
  strip_tags_into(text, out, /*office_runs=*/false, inside);
  decode_entities(out, 0);
  return out;
}

namespace file::detail {

size_t entity_safe_end(std::string_view s) {
  // The longest run decoding reads as one is "&amp;nbsp;" (10 bytes), and each holds one "&",
  // at its start.
  const size_t from = s.size() > 9 ? s.size() - 9 : 0;
  const size_t amp = s.find('&', from);
  return amp == std::string_view::npos ? s.size() : amp;
}

bool MarkupText::add(std::string_view piece) {
  constexpr size_t kBlock = 64 * 1024;
  while (!piece.empty() && !bad_ && !tidy_.full()) {
    const size_t take = std::min(piece.size(), kBlock);
    std::string_view block = piece.substr(0, take);
    piece.remove_prefix(take);
    if (!rest_.empty()) {
      rest_.append(block);
      block = rest_;
    }
    // Hold back a character cut at the end, and a "<" near the end that may open a tag the
    // stripping replaces (the longest is 6 bytes).
    size_t end = utf8::without_cut_character(block);
    const size_t lt = block.find('<', end > 5 ? end - 5 : 0);
    if (lt < end) end = lt;
    std::string held(block.substr(end));
    strip(block.substr(0, end));
    rest_ = std::move(held);
  }
  return !bad_ && !tidy_.full();
}

bool MarkupText::finish(bool cut) {
  if (bad_ || tidy_.full()) return !bad_;
  std::string_view last = rest_;
  if (cut) last = last.substr(0, utf8::without_cut_character(last));
  strip(last);
  rest_.clear();
  if (!bad_) flush(text_.size());
  return !bad_;
}

void MarkupText::strip(std::string_view markup) {
  if (office_ && !utf8::is_valid(markup)) {
    bad_ = true;
    return;
  }
  strip_tags_into(markup, text_, office_, inside_);
  flush(entity_safe_end(text_));
}

void MarkupText::flush(size_t end) {
  std::string rest = text_.substr(end);
  text_.resize(end);
  decode_entities(text_, 0);
  collected_ += text_.size();
  tidy_.add(text_);
  text_ = std::move(rest);
}

// The output is what the clean-up of the whole text would write, cut at kExtractTextLimit bytes.
// A line's white space is stored as it comes and dropped at the line's end unless something
// follows it; what goes past the limit is not stored, and once a character other than white
// space lies past it, the output is settled.
void TidyWriter::add(std::string_view piece) {
  // A piece's last line goes on in the next piece unless a line feed ends it.
  const char* piece_end = piece.data() + piece.size();
  for (std::string_view line : collect_lines(piece)) {
    if (full_) return;
    add_to_line(line);
    if (full_ || line.data() + line.size() == piece_end) return;
    end_line();
  }
}

void TidyWriter::add_to_line(std::string_view part) {
  if (part.empty()) return;
  in_line_ = true;
  const size_t room = capped_ ? 0 : kExtractTextLimit - out_.size();
  const size_t stored =
      part.size() <= room ? part.size() : utf8::boundary_at_or_before(part, room);
  const size_t start = out_.size();
  out_.append(part.substr(0, stored));
  if (stored < part.size()) capped_ = true;
  const size_t kept = unicode::trim_end(part).size();
  if (kept == 0) return;
  if (kept <= stored) {
    keep_end_ = start + kept;
  } else {
    keep_end_ = out_.size();
    full_ = true;
  }
}

void TidyWriter::end_line() {
  out_.resize(keep_end_);
  const bool blank = keep_end_ == line_start_;
  in_line_ = false;
  capped_ = false;
  if (!(blank && (!started_ || prev_blank_))) {
    started_ = true;
    prev_blank_ = blank;
    if (out_.size() < kExtractTextLimit) out_.push_back('\n');
    if (out_.size() >= kExtractTextLimit) full_ = true;
  }
  line_start_ = keep_end_ = out_.size();
}

std::optional<std::string> TidyWriter::finish() {
  if (!full_ && in_line_) end_line();
  std::string_view kept = unicode::trim(out_);
  size_t alnum = 0;
  for (size_t i = 0; i < kept.size() && alnum < 8;) {
    utf8::Decoded d = utf8::decode(kept, i);
    if (d.valid && is_alphanumeric(d.cp)) ++alnum;
    i += d.len;
  }
  if (alnum < 8) return std::nullopt;
  return std::string(kept);
}

}  // namespace file::detail

std::optional<std::string> tidy_extracted_text(std::string_view text) {
  TidyWriter tidy;
  tidy.add(text);
  return tidy.finish();
}

}  // namespace vesk
