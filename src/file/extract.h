// Document text extraction: the plain text of PDF files, Office Open XML packages and HTML pages,
// and the test that tells an HTML page from other text.
//
// Every extractor ends in tidy_extracted_text, which also decides whether enough text came out to
// be worth using (at least 8 letters or digits). All functions are pure and report failure only as
// an absent result.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Both the Office text collection and the clean-up stop once their output passes this many bytes.
inline constexpr size_t kExtractTextLimit = 102400;

// The text of a PDF file's pages, tidied; none when the PDF cannot be read or holds too little text.
std::optional<std::string> pdf_text(std::string_view bytes);

// The text of a word-processing document (its paragraphs), a spreadsheet (its shared strings) or a
// presentation (its slides, in archive order), tidied; none for anything that is not such a ZIP
// package, for a package without text parts, and when a selected part is damaged.
std::optional<std::string> office_text(std::string_view bytes);

// The text of an HTML page without script and style blocks and without markup, tidied.
std::optional<std::string> html_to_text(std::string_view html);

// Whether a text starts like an HTML page: in any letter case, "<!doctype html" or "<html" after
// a byte-order mark, white space, an XML declaration and comments, each optional.
bool looks_like_html(std::string_view text);

// Drops everything from each "<" to the next ">" (and every stray ">"), then decodes, in this
// order, &amp; &lt; &gt; &quot; &#39; &nbsp; (the last to a plain space). No other entity.
std::string strip_tags_and_entities(std::string_view text);

// The shared clean-up: lines lose trailing white space, leading blank lines go, runs of blank
// lines become one, output is cut at kExtractTextLimit bytes (at the last character boundary
// before it, wherever in a line it falls), and the whole is trimmed. None when the result holds fewer than 8 alphanumeric characters (Unicode
// Alphabetic or numeric).
std::optional<std::string> tidy_extracted_text(std::string_view text);

// The lines of a text, split at each line feed; a final line feed starts no further line. The
// lines are views into the text, found as the range is walked (a walk that stops early reads no
// further):  for (std::string_view line : collect_lines(text)) ...
class Lines {
 public:
  class iterator {
   public:
    explicit iterator(std::string_view text) : rest_(text) { next(); }
    std::string_view operator*() const { return line_; }
    iterator& operator++() {
      next();
      return *this;
    }
    bool operator==(std::default_sentinel_t) const { return done_; }

   private:
    void next() {
      if (rest_.empty()) {
        done_ = true;
        return;
      }
      const size_t lf = rest_.find('\n');
      line_ = rest_.substr(0, lf);
      rest_.remove_prefix(lf == std::string_view::npos ? rest_.size() : lf + 1);
    }
    std::string_view rest_;
    std::string_view line_;
    bool done_ = false;
  };

  explicit Lines(std::string_view text) : text_(text) {}
  iterator begin() const { return iterator(text_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  std::string_view text_;
};
inline Lines collect_lines(std::string_view text) { return Lines(text); }

// Whether a ZIP entry name is an Office text part: "word/document.xml", "xl/sharedStrings.xml", or
// a name beginning with "ppt/slides/slide" and ending with ".xml".
bool is_office_text_part(std::string_view name);

// The index of the first Office text part among names[from..], in order, or none.
std::optional<size_t> next_office_text_part(const std::vector<std::string_view>& names, size_t from);

}  // namespace vesk
