#include "base/regex.h"
#include "file/extract.h"

namespace vesk {

std::optional<std::string> html_to_text(std::string_view html) {
  std::string text(html);
  // Whole script blocks, then whole style blocks, become one space each; a block without its
  // closing tag stays (its tags are stripped below).
  for (const char* name : {"script", "style"}) {
    std::string pattern = std::string("(?is)<") + name + "\\b.*?</" + name + ">";
    Regex block(pattern);
    if (block.ok()) text = block.replace_all(text, " ");
  }
  return tidy_extracted_text(strip_tags_and_entities(text));
}

}  // namespace vesk
