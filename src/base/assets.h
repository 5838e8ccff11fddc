// Files compiled into the program from the assets folder (see CMakeLists.txt, VESK_ASSETS).
#pragma once

#include <string_view>

namespace vesk::assets {

// The built-in taxonomy, a JSON text.
extern const std::string_view kTaxonomyJson;

// The baked prompt embeddings of the built-in taxonomy (a prompt cache document), or the empty
// text when the build has no baked file.
extern const std::string_view kMobileclip2PromptsJson;

}  // namespace vesk::assets
