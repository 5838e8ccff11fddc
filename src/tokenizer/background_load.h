// A tokenizer file read on a second thread, for loaders that have other slow work to do
// meanwhile (starting the runtime, making sessions).
//
//   TokenizerLoad tokenizer = start_tokenizer_load(path);
//   ... make the sessions ...
//   Result<Tokenizer> tok = tokenizer.get();
//
// See base/background.h for when the reading stays on the calling thread instead.
#pragma once

#include <string>

#include "base/background.h"
#include "base/result.h"
#include "tokenizer/tokenizer.h"

namespace vesk::tokenizer {

using TokenizerLoad = Background<Result<Tokenizer>>;

// Begins reading the tokenizer file at `path`; get() gives Tokenizer::from_file's result, with a
// failed allocation while reading as the error "out of memory".
TokenizerLoad start_tokenizer_load(std::string path);

}  // namespace vesk::tokenizer
