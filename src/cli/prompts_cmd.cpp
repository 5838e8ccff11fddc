#include "cli/prompts_cmd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/utf8.h"
#include "cli/output.h"
#include "cli/run_command.h"
#include "image_head/prompt_cache.h"
#include "models/manifest.h"
#include "onnx/runtime.h"
#include "taxonomy/taxonomy.h"

namespace vesk::cli {
namespace {

// Writes `bytes` as the whole content of `path` (created, or truncated and rewritten); the
// errno of the failure, or 0.
int write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return e;
    }
    done += size_t(n);
  }
  if (::close(fd) != 0) return errno;
  return 0;
}

}  // namespace

Status run_prompts_bake(const prompts::Bake& args) {
  const std::filesystem::path dir = vesk::models::models_dir();
  if (std::optional<std::string> error = onnx::onnxruntime_error(dir)) return Err(*error);
  const Taxonomy taxonomy = load_taxonomy(dir);
  Result<std::string> baked = bake_prompt_cache(dir, taxonomy);
  if (!baked) return Err(baked.error());
  if (!args.out) return write_stdout(*baked + "\n");
  if (int e = write_whole_file(*args.out, *baked); e != 0) return Err(format_write_error(*args.out, e));
  write_stderr("baked " + std::to_string(baked->size()) + " bytes -> " +
               utf8::lossy(args.out->native()) + "\n");
  return {};
}

}  // namespace vesk::cli
