// Files compiled into the program from the assets folder (see CMakeLists.txt, VESK_ASSETS).
#pragma once

#include <string_view>

namespace vesk::assets {

// The built-in taxonomy, a JSON text.
extern const std::string_view taxonomy_json;

// The baked prompt embeddings of the built-in taxonomy (a prompt cache document), or the empty
// text when the build has no baked file.
extern const std::string_view mobileclip2_prompts_json;

}  // namespace vesk::assets
