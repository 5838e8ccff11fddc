#include "tokenizer/background_load.h"

#include <utility>

#include "base/out_of_memory.h"

namespace vesk::tokenizer {

// The path is moved into the closure, so the load does not depend on the caller's string.
TokenizerLoad start_tokenizer_load(std::string path) {
  return TokenizerLoad([path = std::move(path)] {
    return out_of_memory_as_error([&] { return Tokenizer::from_file(path); });
  });
}

}  // namespace vesk::tokenizer
