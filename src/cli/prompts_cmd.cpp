/*
 * Bakes the whole prompt cache document in memory before any output is written, so a failed bake
 * leaves an existing output file as it was.
 */
#include "cli/prompts_cmd.h"

#include <filesystem>
#include <string>

#include "base/fs.h"
#include "base/out_of_memory.h"
#include "base/utf8.h"
#include "cli/output.h"
#include "image_head/prompt_cache.h"
#include "models/manifest.h"
#include "onnx/runtime.h"
#include "taxonomy/taxonomy.h"

namespace vesk::cli {

namespace fs = std::filesystem;

Status run_prompts_bake(const PromptsBake& args) {
  const fs::path dir = vesk::models::models_dir();
  if (Status started = onnx::onnxruntime_once(dir); !started) return started;
  const Taxonomy taxonomy = load_taxonomy(dir);
  Result<std::string> baked = out_of_memory_as_error([&] { return bake_prompt_cache(dir, taxonomy); });
  if (!baked) return Err(baked.error());
  if (!args.out) return write_stdout(*baked + "\n");
  // A native path need not be valid UTF-8, so this lossy form serves the notice only; the write
  // uses the real path.
  const std::string shown = utf8::lossy(args.out->native());
  if (Status st = write_output_file(*args.out, *baked); !st) return st;
  write_stderr("baked " + std::to_string(baked->size()) + " bytes -> " + shown + "\n");
  return {};
}

}  // namespace vesk::cli
