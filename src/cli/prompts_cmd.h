// `vesk prompts bake`: embeds the taxonomy's image prompts with the MobileCLIP2 text tower and
// hands on the prompt cache document (image_head/prompt_cache.h), the asset that is compiled
// into the program as assets/mobileclip2-prompts.json.
#pragma once

#include "base/result.h"
#include "cli/cli.h"

namespace vesk::cli {

// Starts the runtime (its error fails the command before the taxonomy is read), loads the
// taxonomy of the model cache directory and bakes it. The document goes to `out` exactly (no
// newline; the file created or replaced as a whole, no folder created), followed by "baked {}
// bytes -> {}" on standard error, or fails with "write {}: {}"; without `out` it goes to
// standard output followed by a newline.
Status run_prompts_bake(const prompts::Bake& args);

}  // namespace vesk::cli
