/*
 * Sizes up the contents of a model cache directory and deletes what has been superseded. A status
 * row sums file sizes separately from the completeness test, so a partial download shows its bytes
 * while counting as not downloaded. Pruning goes through lists of names and hands each one to
 * prune_path, which inspects, measures, removes and records, in that order, into one PruneResult
 * shared by the whole run.
 */
#include "models/status.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/env.h"
#include "base/fs.h"
#include "onnx/library.h"

namespace vesk::models {
namespace {

namespace fs = std::filesystem;

bool lstat_of(const fs::path& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; }

}  // namespace

ModelStatus spec_status(const fs::path& dir, const ModelSpec& spec) {
  ModelStatus s{std::string(spec.id), std::string(spec.role), std::string(spec.licence), 0,
                false};
  for (const ModelFile& f : spec.files) s.bytes += file_size_of(dir / f.name).value_or(0);
  s.downloaded = is_model_downloaded(dir, spec);
  return s;
}

std::vector<ModelStatus> model_statuses(const fs::path& dir,
                                        const std::optional<fs::path>& exe_dir) {
  fs::path runtime = dir / onnx::kOnnxRuntimeLibrary;
  auto size = file_size_of(runtime);
  // This test only chooses which file the row measures. A cached library that is missing, or no
  // larger than the minimum, gives way to one beside the executable; if there is none, the cache
  // path stays and the row shows that file's own size, or 0.
  if (!size || *size <= onnx::kOnnxRuntimeLibraryMinSize) {
    if (auto beside = onnx::onnxruntime_beside(exe_dir)) runtime = *beside;
  }
  std::vector<ModelStatus> rows;
  rows.push_back({"onnxruntime-" + std::string(kOnnxRuntimeVersion), "inference-runtime", "MIT",
                  file_size_of(runtime).value_or(0), onnx::onnxruntime_present(dir, exe_dir)});
  for (const ModelSpec* spec : core_set()) rows.push_back(spec_status(dir, *spec));
  return rows;
}

std::vector<ModelStatus> model_statuses(const fs::path& dir) {
  return model_statuses(dir, executable_dir());
}

ModelStatus labeler_status(const fs::path& dir) { return spec_status(dir, labeler_spec()); }

// Directories add nothing themselves. Everything else adds its st_size, which for a link is the
// length of its target path, and a file with two hard links under the folder counts twice.
uint64_t dir_size(const fs::path& folder) {
  // An explicit stack instead of recursion: a deep tree cannot exhaust the call stack.
  uint64_t total = 0;
  std::vector<fs::path> pending = {folder};
  while (!pending.empty()) {
    // Moved out before pop_back destroys the element; the pushes below may also reallocate the
    // vector, so a reference into it would not do.
    const fs::path current = std::move(pending.back());
    pending.pop_back();
    DIR* d = ::opendir(current.c_str());
    if (d == nullptr) continue;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      const fs::path child = current / name;
      struct stat st;
      if (!lstat_of(child, st)) continue;
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(child);
      } else {
        total += static_cast<uint64_t>(st.st_size);
      }
    }
    ::closedir(d);
  }
  return total;
}

void prune_path(const fs::path& dir, std::string_view name, std::string_view reason,
                bool dry_run, PruneResult& out) {
  const fs::path path = dir / name;
  struct stat st;
  if (!lstat_of(path, st)) return;
  const bool real_dir = S_ISDIR(st.st_mode);
  // Measured before the removal, because afterwards there is nothing left to size.
  const uint64_t size = real_dir ? dir_size(path) : static_cast<uint64_t>(st.st_size);
  if (!dry_run) {
    if (real_dir) {
      // remove_all removes links inside the folder without following them.
      std::error_code ec;
      fs::remove_all(path, ec);
      // A failure returns before the entry is added, so a name lands in one list or the other and
      // the entries' bytes cover completed removals only.
      if (ec) {
        out.failures.push_back({std::string(name), ec.message()});
        return;
      }
    } else if (::unlink(path.c_str()) != 0) {
      out.failures.push_back({std::string(name), std::strerror(errno)});
      return;
    }
  }
  out.entries.push_back({std::string(name), size, std::string(reason)});
}

PruneResult prune_models(const fs::path& dir, bool deep, bool dry_run) {
  PruneResult out;
  for (std::string_view name : kRetiredNames) prune_path(dir, name, "retired", dry_run, out);
  if (deep) {
    if (is_model_downloaded(dir, mobileclip2_spec())) {
      for (const ModelFile& f : clip_b32_spec().files) {
        prune_path(dir, f.name, "redundant", dry_run, out);
      }
    }
    if (is_model_downloaded(dir, embeddinggemma_spec())) {
      for (const ModelFile& f : bge_small_spec().files) {
        prune_path(dir, f.name, "redundant", dry_run, out);
      }
    }
    struct stat st;
    // Because lstat looks at the name itself, a taxonomy.json that is a dangling link still counts
    // as present and keeps the text tower.
    if (!lstat_of(dir / "taxonomy.json", st)) {
      prune_path(dir, kTextTowerFile, "redundant", dry_run, out);
    }
  }
  return out;
}

}  // namespace vesk::models
