// Files compiled into the program from the assets folder (see CMakeLists.txt, VESK_ASSETS).
#pragma once

#include <string_view>

namespace vesk::assets {

// The built-in taxonomy, a JSON text.
extern const std::string_view taxonomy_json;

}  // namespace vesk::assets
