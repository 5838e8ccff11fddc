#include "cli/prompts_cmd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/fs.h"
#include "base/out_of_memory.h"
#include "base/utf8.h"
#include "cli/output.h"
#include "image_head/prompt_cache.h"
#include "models/manifest.h"
#include "onnx/runtime.h"
#include "taxonomy/taxonomy.h"

namespace vesk::cli {
namespace {

namespace fs = std::filesystem;

// Truncates the existing file at `path` and writes `bytes` into it; the error's text, or nothing.
Status write_in_place(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return Err(std::strerror(errno));
  int error = 0;
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += size_t(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return Err(std::strerror(error));
  return {};
}

// Gives `path` the content `bytes`. A regular file (or a new one) is replaced as a whole, so that
// a failed write leaves an existing file as it was; a symbolic link keeps pointing at its target,
// whose content is replaced. Anything else that exists (standard output, a pipe, a device) is
// written in place: it cannot be replaced, only written to.
Status write_out(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  const fs::file_status target = fs::status(path, ec);
  if (fs::exists(target) && !fs::is_regular_file(target)) return write_in_place(path, bytes);
  fs::path file = path;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    if (fs::path resolved = fs::canonical(path, ec); !ec) file = resolved;
  }
  return write_file_atomically(file, bytes);
}

}  // namespace

Status run_prompts_bake(const prompts::Bake& args) {
  const fs::path dir = vesk::models::models_dir();
  if (std::optional<std::string> error = onnx::onnxruntime_error(dir)) return Err(*error);
  const Taxonomy taxonomy = load_taxonomy(dir);
  Result<std::string> baked = out_of_memory_as_error([&] { return bake_prompt_cache(dir, taxonomy); });
  if (!baked) return Err(baked.error());
  if (!args.out) return write_stdout(*baked + "\n");
  const std::string shown = utf8::lossy(args.out->native());
  if (Status st = write_out(*args.out, *baked); !st) return Err("write " + shown + ": " + st.error());
  write_stderr("baked " + std::to_string(baked->size()) + " bytes -> " + shown + "\n");
  return {};
}

}  // namespace vesk::cli
