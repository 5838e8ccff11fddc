/*
 * Turns a taxonomy into the listing by appending to one string, and leaves the printing to the
 * caller. The header and the category rows repeat the same widths and separators, so a column
 * changed in one must be changed in the other. Labels follow the table, then the image tags if
 * there are some to describe.
 */
#include "cli/taxonomy_cmd.h"

#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "base/text_format.h"

namespace vesk {
namespace {

// Which stage can vote for the category: the image head when it has prompts, else the text head
// when it has example texts, else only the deterministic rules.
std::string detector(const Category& c) {
  // Prompts hide example texts: a category with 3 prompts and 5 prototypes shows 3 after "clip",
  // and the 5 appears nowhere.
  if (!c.clip_prompts.empty()) return "clip\u00d7" + std::to_string(c.clip_prompts.size());
  if (!c.prototypes.empty()) return "head\u00d7" + std::to_string(c.prototypes.size());
  return "rules";
}

}  // namespace

std::string format_taxonomy_listing(const Taxonomy& t) {
  std::string out;
  out += "taxonomy v" + t.version + " (" + std::to_string(t.categories.size()) + " categories)\n";

  out += pad_right("category", 16);
  out += ' ';
  out += pad_right("modality", 8);
  out += ' ';
  out += pad_left("threshold", 9);
  out += "  ";
  out += pad_right("kelvo_tags", 20);
  // The leading space is the separator that the rows append on their own.
  out += " detector\n";

  for (const Category& c : t.categories) {
    out += pad_right(c.id, 16);
    out += ' ';
    out += pad_right(modality_name(c.modality), 8);
    out += ' ';
    // A threshold of 0.5 becomes "0.50" with five spaces before it, so the decimal points line up.
    out += pad_left(format_fixed(c.threshold, 2), 9);
    out += "  ";
    out += pad_right(join(c.kelvo_tags, ","), 20);
    out += ' ';
    out += detector(c);
    out += '\n';
  }

  for (const Label& l : t.labels) {
    out += "label: ";
    out += pad_right(l.id, 16);
    out += " kelvo_tags=" + join(l.kelvo_tags, ",") + "\n";
  }

  if (t.image_tags) {
    std::vector<std::string> ids;
    ids.reserve(t.image_tags->tags.size());
    for (const ImageTag& tag : t.image_tags->tags) ids.push_back(tag.id);
    out += "image content tags (threshold " + format_fixed(t.image_tags->threshold, 2) +
           "): " + join(ids, ", ") + "\n";
  }
  return out;
}

}  // namespace vesk
