/*
 * Reports on the model cache and carries out downloads and prunes in it. Each command body gets
 * the directory from models_dir(), leaves the work to vesk::models and, for status and prune,
 * passes the returned rows to formatters that only build strings. Pruning takes two calls:
 * run_models_prune gathers the text and the failures, then print_prune_output writes them and
 * settles the outcome.
 */
#include "cli/models_cmd.h"

#include "base/fs.h"
#include "base/standard_error.h"
#include "base/text_format.h"
#include "cli/output.h"

namespace vesk::cli {

using namespace vesk::models;
namespace {

namespace fs = std::filesystem;


void status_line(std::string& out, const ModelStatus& row, std::string_view state) {
  out += "  " + pad_right(row.id, 24) + " " + pad_right(row.role, 26) + " " +
         pad_left(megabytes(row.bytes), 9) + " MB  " + std::string(state) + "  [" + row.licence +
         "]\n";
}

}  // namespace

std::string format_status(const fs::path& dir, std::span<const ModelStatus> rows,
                          const ModelStatus& labeler) {
  std::string out = "model cache: " + display_path(dir) + "\n";
  // A core model that is absent reads "MISSING", but an absent labeler is merely "optional", since
  // run_models_download fetches it only when `label` is set.
  for (const ModelStatus& row : rows) status_line(out, row, row.downloaded ? "present" : "MISSING");
  status_line(out, labeler, labeler.downloaded ? "present" : "optional");
  return out;
}

std::string format_prune(const fs::path& dir, std::span<const PruneEntry> entries, bool dry_run) {
  if (entries.empty()) return "nothing to prune (" + display_path(dir) + ")\n";
  std::string out;
  // Summed in bytes and converted once at the end, so rounding in the rows' figures does not build
  // up in the total.
  uint64_t total = 0;
  for (const PruneEntry& e : entries) {
    total += e.bytes;
    out += "  " + std::string(dry_run ? "would remove" : "removed") + " " + pad_right(e.name, 38) +
           " " + pad_left(megabytes(e.bytes), 8) + " MB  [" + e.reason + "]\n";
  }
  out += megabytes(total) + (dry_run ? " MB reclaimable\n" : " MB freed\n");
  return out;
}

json::Value prune_entry_to_json(const PruneEntry& entry) {
  json::Object o;
  o.emplace("bytes", json::Value(entry.bytes));
  o.emplace("name", json::Value(entry.name));
  o.emplace("reason", json::Value(entry.reason));
  return json::Value(std::move(o));
}

std::string format_prune_json(std::span<const PruneEntry> entries, bool dry_run) {
  json::Array removed;
  uint64_t total = 0;
  for (const PruneEntry& e : entries) {
    total += e.bytes;
    removed.push_back(prune_entry_to_json(e));
  }
  json::Object o;
  o.emplace("dry_run", json::Value(dry_run));
  // Under a dry run this is what would be freed, and `removed` lists what would go; readers must
  // check `dry_run` first.
  o.emplace("freed_bytes", json::Value(total));
  o.emplace("removed", json::Value(std::move(removed)));
  return json::to_json_compact(json::Value(std::move(o))) + "\n";
}

Status run_models_download(bool label, const DownloadOptions& opts) {
  const fs::path dir = models_dir();
  auto say = [&](const std::string& line) {
    if (opts.print) {
      opts.print(line);
    } else {
      write_stderr(line);
    }
  };
  say("model cache: " + display_path(dir) + "\n");
  // Core models come first, and a failure returns at once, so the closing line appears only after
  // every requested download succeeded.
  if (auto st = download_core_models(dir, opts); !st) return st;
  if (label) {
    if (auto st = download_labeler_model(dir, opts); !st) return st;
  }
  say("all models present.\n");
  return {};
}

std::string run_models_status() {
  const fs::path dir = models_dir();
  return format_status(dir, model_statuses(dir), labeler_status(dir));
}

std::string run_models_path() { return display_path(models_dir()) + "\n"; }

PruneOutput run_models_prune(bool deep, bool dry_run, bool json) {
  const fs::path dir = models_dir();
  const PruneResult pruned = prune_models(dir, deep, dry_run);
  PruneOutput output;
  // JSON output is produced even when nothing was removed and some removals failed: the document
  // then has an empty `removed` list.
  if (json) {
    output.out = format_prune_json(pruned.entries, dry_run);
  } else if (!pruned.entries.empty() || pruned.failures.empty()) {
    output.out = format_prune(dir, pruned.entries, dry_run);
  }
  for (const PruneFailure& f : pruned.failures) {
    output.errors.push_back("remove " + display_path(dir / f.name) + ": " + f.error);
  }
  return output;
}

Status print_prune_output(const PruneOutput& output) {
  if (Status st = vesk::cli::write_stdout(output.out); !st) return st;
  if (output.errors.empty()) return {};
  // Writing the bound as `i + 1` leaves out the last error: of three, indexes 0 and 1 are printed
  // here and 2 is returned.
  for (size_t i = 0; i + 1 < output.errors.size(); ++i) {
    write_stderr("error: " + output.errors[i] + "\n");
  }
  return Err(output.errors.back());
}

}  // namespace vesk::cli
