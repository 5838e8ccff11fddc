#include "cli/taxonomy_cmd.h"

#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

namespace vesk {
namespace {

// Number of characters (Unicode scalar values) of a UTF-8 text.
size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

void pad_right(std::string& out, std::string_view s, size_t width) {
  out.append(s);
  const size_t n = char_count(s);
  if (n < width) out.append(width - n, ' ');
}

void pad_left(std::string& out, std::string_view s, size_t width) {
  const size_t n = char_count(s);
  if (n < width) out.append(width - n, ' ');
  out.append(s);
}

// Fixed notation with two decimals, rounded to the nearest such value (ties to even) from the
// exact binary value.
std::string fixed2(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // A finite float has at most 39 integral digits: sign, digits, point and two decimals fit.
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v));
  return std::string(buf, static_cast<size_t>(n));
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out.append(sep);
    out.append(items[i]);
  }
  return out;
}

// Which stage can vote for the category: the image head when it has prompts, else the text head
// when it has example texts, else only the deterministic rules.
std::string detector(const Category& c) {
  if (!c.clip_prompts.empty()) return "clip\u00d7" + std::to_string(c.clip_prompts.size());
  if (!c.prototypes.empty()) return "head\u00d7" + std::to_string(c.prototypes.size());
  return "rules";
}

}  // namespace

std::string format_taxonomy_listing(const Taxonomy& t) {
  std::string out;
  out += "taxonomy v" + t.version + " (" + std::to_string(t.categories.size()) + " categories)\n";

  pad_right(out, "category", 16);
  out += ' ';
  pad_right(out, "modality", 8);
  out += ' ';
  pad_left(out, "threshold", 9);
  out += "  ";
  pad_right(out, "kelvo_tags", 20);
  out += " detector\n";

  for (const Category& c : t.categories) {
    pad_right(out, c.id, 16);
    out += ' ';
    pad_right(out, modality_name(c.modality), 8);
    out += ' ';
    pad_left(out, fixed2(c.threshold), 9);
    out += "  ";
    pad_right(out, join(c.kelvo_tags, ","), 20);
    out += ' ';
    out += detector(c);
    out += '\n';
  }

  for (const Label& l : t.labels) {
    out += "label: ";
    pad_right(out, l.id, 16);
    out += " kelvo_tags=" + join(l.kelvo_tags, ",") + "\n";
  }

  if (t.image_tags) {
    std::vector<std::string> ids;
    ids.reserve(t.image_tags->tags.size());
    for (const ImageTag& tag : t.image_tags->tags) ids.push_back(tag.id);
    out += "image content tags (threshold " + fixed2(t.image_tags->threshold) +
           "): " + join(ids, ", ") + "\n";
  }
  return out;
}

}  // namespace vesk
