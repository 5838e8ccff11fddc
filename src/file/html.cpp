#include "regex/regex.h"
#include "file/extract.h"

namespace vesk {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Whole script and style blocks: the tag name, then the closing tag at once or after a
// character that cannot continue the name (what <script\b.*?</script> says, without a word
// boundary test, which makes the search cost several times more). Compiled once, at the first
// HTML document.
constinit LazyRegex SCRIPT_BLOCK_RE{R"re((?is)<script(?:\W.*?)??</script>)re"};
constinit LazyRegex STYLE_BLOCK_RE{R"re((?is)<style(?:\W.*?)??</style>)re"};

}  // namespace

std::optional<std::string> html_to_text(std::string_view html) {
  // A byte-order mark says how the page is encoded; it is no part of its text.
  if (html.starts_with(kUtf8Bom)) html.remove_prefix(kUtf8Bom.size());
  std::string text(html);
  // Whole script blocks, then whole style blocks, become one space each; a block without its
  // closing tag stays (its tags are stripped below).
  for (const LazyRegex* block : {&SCRIPT_BLOCK_RE, &STYLE_BLOCK_RE}) {
    text = (*block)->replace_all(text, " ");
  }
  return tidy_extracted_text(strip_tags_and_entities(text));
}

}  // namespace vesk
