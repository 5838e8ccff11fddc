#include "taxonomy/taxonomy.h"

namespace vesk {

std::string_view fmt_modality(Modality m) {
  switch (m) {
    case Modality::Text: return "Text";
    case Modality::Image: return "Image";
    case Modality::File: return "File";
    case Modality::Any: return "Any";
  }
  return "Any";
}

const Category* Taxonomy::find_category(std::string_view id) const {
  for (const Category& c : categories) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

}  // namespace vesk
