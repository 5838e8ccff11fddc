#include "file/extract.h"

#include "base/unicode.h"
#include "file/text_internal.h"
#include "regex/regex.h"

namespace vesk {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Whole script and style blocks: the tag name, then the closing tag at once or after a
// character that cannot continue the name (what <script\b.*?</script> says, without a word
// boundary test, which makes the search cost several times more). Compiled once, at the first
// HTML document.
constinit LazyRegex kScriptBlockRe{R"re((?is)<script(?:\W.*?)??</script>)re"};
constinit LazyRegex kStyleBlockRe{R"re((?is)<style(?:\W.*?)??</style>)re"};

}  // namespace

bool looks_like_html(std::string_view text) {
  std::string_view rest = text;
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  rest = unicode::trim_start(rest);
  auto starts = [&](std::string_view prefix) {
    if (rest.size() < prefix.size()) return false;
    return unicode::ascii_lower(rest.substr(0, prefix.size())) == prefix;
  };
  // Skips `head` up to and including `close`; false when it is never closed.
  auto skip_through = [&](size_t from, std::string_view close) {
    size_t at = rest.find(close, from);
    if (at == std::string_view::npos) return false;
    rest = unicode::trim_start(rest.substr(at + close.size()));
    return true;
  };
  // XHTML pages open with an XML declaration; any page may put comments before its doctype.
  if (starts("<?xml") && rest.size() > 5 &&
      (rest[5] == '?' || rest[5] == ' ' || rest[5] == '\t' || rest[5] == '\r' || rest[5] == '\n')) {
    if (!skip_through(5, "?>")) return false;
  }
  while (starts("<!--")) {
    if (!skip_through(4, "-->")) return false;
  }
  return starts("<!doctype html") || starts("<html");
}

std::optional<std::string> html_to_text(std::string_view html) {
  // A byte-order mark says how the page is encoded; it is no part of its text.
  if (html.starts_with(kUtf8Bom)) html.remove_prefix(kUtf8Bom.size());
  // Whole script blocks, then whole style blocks, become one space each; a block without its
  // closing tag stays (its tags are stripped below). A page without such blocks is not copied.
  std::string without_blocks;
  std::string_view page = html;
  for (const LazyRegex* block : {&kScriptBlockRe, &kStyleBlockRe}) {
    if (!(*block)->find(page)) continue;
    without_blocks = (*block)->replace_all(page, " ");
    page = without_blocks;
  }
  // The markup is stripped only as far as the clean-up keeps text.
  file::detail::TidyWriter tidy;
  file::detail::MarkupText text(tidy, /*office=*/false);
  text.add(page);
  if (!text.finish(/*cut=*/false)) return std::nullopt;
  return tidy.finish();
}

}  // namespace vesk
