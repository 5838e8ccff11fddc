// `vesk prompts bake`: embeds the taxonomy's image prompts with the MobileCLIP2 text tower and
// hands on the prompt cache document (image_head/prompt_cache.h), the asset that is compiled
// into the program as assets/mobileclip2-prompts.json.
#pragma once

#include "base/result.h"
#include "cli/cli.h"

namespace vesk::cli {

// Starts the runtime (its error fails the command before the taxonomy is read), loads the
// taxonomy of the model cache directory and bakes it. With `out` the document is written exactly
// (no newline, no folder created): a regular file is created or replaced as a whole (through a
// symbolic link, its target), and standard output, a pipe or a device is written in place; then
// "baked {} bytes -> {}" goes to standard error, or the command fails with "write {}: {}".
// Without `out` the document goes to standard output followed by a newline.
Status run_prompts_bake(const PromptsBake& args);

}  // namespace vesk::cli
