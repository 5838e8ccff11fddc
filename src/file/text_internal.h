// Helpers shared by the extractors (not part of their interface).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::file::detail {

// Unicode Alphabetic, or a numeric category (Nd, Nl, No).
bool is_alphanumeric(char32_t c);

// Appends `text` without markup tags to `out`. With `office_runs`, the Office paragraph ends
// (</w:p>, </a:p>) become line feeds and the text run ends (</w:t>, </a:t>, </t>) spaces first.
// `inside` says whether the text starts inside a tag, and is left saying whether it ends inside
// one, so that a text can be stripped piece by piece (a piece must not end within the first
// five bytes of a "<" tag that office_runs replaces).
void strip_tags_into(std::string_view text, std::string& out, bool office_runs, bool& inside);

// Decodes the six entities, in order, in s[from..].
void decode_entities(std::string& s, size_t from);

// Where a text whose entities are decoded piece by piece may end its piece: before the first
// "&" among its last 9 bytes (no entity, nor "&amp;" followed by one, runs past that point), or
// at its end.
size_t entity_safe_end(std::string_view s);

class TidyWriter;

// Markup (an Office text part, or an HTML page after its script and style blocks) fed a piece at
// a time, stripped of its tags and its entities decoded as strip_tags_and_entities does for the
// whole text (for `office`, after the Office run ends, and the text must be valid UTF-8), and
// handed to the clean-up `tidy` as it comes. Pieces may end at any byte.
class MarkupText {
 public:
  MarkupText(TidyWriter& tidy, bool office) : tidy_(tidy), office_(office) {}
  // False once the clean-up is full or the text is not valid UTF-8: nothing more is needed.
  bool add(std::string_view piece);
  // The end of the text (`cut`: it was cut at a byte bound, and a character cut there is
  // dropped). False when the text is not valid UTF-8.
  bool finish(bool cut);
  // The bytes of stripped text handed to the clean-up so far.
  uint64_t collected() const { return collected_; }

 private:
  void strip(std::string_view markup);
  void flush(size_t end);

  TidyWriter& tidy_;
  bool office_;
  std::string rest_;  // bytes not yet stripped
  std::string text_;  // stripped text whose entities are not yet decoded
  uint64_t collected_ = 0;
  bool inside_ = false;
  bool bad_ = false;
};

// The shared clean-up, fed a piece at a time (see tidy_extracted_text); the pieces make one text.
// Each piece must end on a character boundary. Once full(), the output no longer depends on
// what follows and more pieces are ignored.
class TidyWriter {
 public:
  TidyWriter() { out_.reserve(1024); }
  void add(std::string_view piece);
  bool full() const { return full_; }
  // The cleaned-up text, or none when it holds fewer than 8 alphanumeric characters.
  std::optional<std::string> finish();

 private:
  // Appends the part of a line up to (not including) its line feed.
  void add_to_line(std::string_view part);
  void end_line();

  std::string out_;         // at most kExtractTextLimit bytes
  size_t line_start_ = 0;   // where the current line starts in out_
  size_t keep_end_ = 0;     // the end of its last character other than white space
  bool in_line_ = false;    // a line has started since the last line feed
  bool capped_ = false;     // part of the current line did not fit and was not stored
  bool started_ = false;    // a line that is not blank has been written
  bool prev_blank_ = false;
  bool full_ = false;
};

}  // namespace vesk::file::detail
