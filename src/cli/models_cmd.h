// The `models` command group: download, status, path and prune.
//
// The run_* functions are the command bodies: each returns the text for standard output (empty
// for download; prune adds its errors) or an error text that the caller prints after "error: "
// with exit status 1.
// Download progress and notices go to standard error. The format_* functions produce the exact
// output from given rows, so the layout can be tested apart from the file system.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "models/download.h"
#include "models/status.h"

namespace vesk::cli {

// "model cache: {dir}\n", one line per row, then the labeler's row ("present" or "optional").
std::string format_status(const std::filesystem::path& dir,
                          std::span<const vesk::models::ModelStatus> rows,
                          const vesk::models::ModelStatus& labeler);
// The human prune summary: "nothing to prune ({dir})\n", or one line per entry and the total.
std::string format_prune(const std::filesystem::path& dir,
                         std::span<const vesk::models::PruneEntry> entries, bool dry_run);
// {"dry_run":…,"freed_bytes":…,"removed":[{"bytes":…,"name":…,"reason":…},…]} and "\n".
std::string format_prune_json(std::span<const vesk::models::PruneEntry> entries, bool dry_run);
json::Value prune_entry_to_json(const vesk::models::PruneEntry& entry);

// `models download [--label]`: writes "model cache: {dir}", the download progress and, when
// everything is in place, "all models present." on standard error.
Status run_models_download(bool label, const vesk::models::DownloadOptions& opts = {});
// `models status`, `models path`: the text for standard output.
std::string run_models_status();
std::string run_models_path();

// What `models prune` prints: the text for standard output, and one error text "remove {path}:
// {why}" per candidate that exists but could not be removed (in the order visited). With such
// errors and nothing removed, the human summary is empty rather than "nothing to prune".
struct PruneOutput {
  std::string out;
  std::vector<std::string> errors;
};
PruneOutput run_models_prune(bool deep, bool dry_run, bool json);
// Prints a prune's output: the text on standard output, then each error but the last as an
// "error: {}" line on standard error. The last error is returned, so that the command ends with
// it and status 1, as every failing command does.
Status print_prune_output(const PruneOutput& output);

}  // namespace vesk::cli
