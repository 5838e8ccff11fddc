// The `taxonomy` command's output: the effective taxonomy as a human-readable table.
#pragma once

#include <string>

#include "taxonomy/taxonomy.h"

namespace vesk {

// The exact text `vesk taxonomy` writes on standard output for `t`: a title line, a header, one
// row per category (id, modality, threshold, tags, the detector that can vote for it), one line
// per label and, when there is a tag bank, one line listing the image content tags. Column
// padding counts characters, not bytes.
std::string format_taxonomy_listing(const Taxonomy& t);

}  // namespace vesk
