/*
 * Drives an evaluation from manifest file to written reports. run_eval reads and parses the
 * manifest, passes each item to the supplied classifier, turns every record into a row and
 * aggregates the rows at the end; the first error abandons the run, and rows gathered so far are
 * dropped. run_eval_command wraps this with rendering, timing and output, keeping the report on
 * one stream and progress and notices on the other.
 */
#include "eval/run.h"

#include "base/text_format.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "base/fs.h"
#include "base/utf8.h"
#include "eval/manifest.h"
#include "eval/markdown.h"

namespace vesk::eval {
namespace {

namespace fs = std::filesystem;

constexpr size_t kProgressPathWidth = 60;

// The manifest read whole as UTF-8 text, up to its bound.
Result<std::string> read_manifest_text(const fs::path& path) {
  auto bytes = read_file(path, kMaxManifestBytes);
  if (!bytes) return Err("read " + display_path(path) + ": " + bytes.error());
  // Checked before parsing because parse_manifest requires valid UTF-8.
  if (!utf8::is_valid(*bytes)) {
    return Err("read " + display_path(path) + ": stream did not contain valid UTF-8");
  }
  return bytes;
}

}  // namespace

std::optional<ItemKind> parse_item_kind(std::string_view kind) {
  if (kind == "file") return ItemKind::File;
  if (kind == "image") return ItemKind::Image;
  if (kind == "string") return ItemKind::String;
  return std::nullopt;
}

Result<EvalReport> run_eval(const fs::path& manifest_path, std::optional<uint64_t> limit,
                            const ClassifyFn& classify,
                            const std::function<void(std::string_view)>& progress) {
  auto text = read_manifest_text(manifest_path);
  if (!text) return Err(text.error());
  auto manifest = parse_manifest(*text);
  if (!manifest) return Err("parse manifest: " + manifest.error());
  // Relative item paths resolve against the manifest's folder. A bare file name has an empty
  // parent, and joining to it keeps the item path relative to the current folder.
  const fs::path base = manifest_path.parent_path();

  uint64_t n = manifest->items.size();
  // A limit above the item count changes nothing; a limit of 0 classifies nothing and yields an
  // empty report.
  if (limit && *limit < n) n = *limit;

  std::vector<EvalRow> rows;
  rows.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    const ManifestItem& item = manifest->items[i];
    // The kind is examined only when its item's turn comes, so an unknown kind beyond the limit
    // goes unreported.
    auto kind = parse_item_kind(item.kind);
    if (!kind) return Err(item.path + ": unknown kind " + item.kind);
    // The carriage return makes each item overwrite the previous one on a terminal, and the
    // padding blanks out what a longer path left behind.
    progress("\r  [" + std::to_string(i + 1) + "/" + std::to_string(n) + "] " +
             pad_right(item.path, kProgressPathWidth));
    // An absolute item path replaces the base when joined, so it is used as written.
    auto record = classify(base / fs::path(item.path), *kind);
    if (!record) return Err(record.error());
    rows.push_back(build_row(item, *record));
  }
  progress("\n");
  return aggregate_rows(std::move(rows));
}

std::string eval_title(std::string_view manifest, uint64_t items, bool ml, bool ocr) {
  std::string title = "vesk eval \u2014 ";
  title += manifest;
  title += " (" + std::to_string(items) + " items, ml=" + (ml ? "true" : "false") +
           ", ocr=" + (ocr ? "true" : "false") + ")";
  return title;
}

Status run_eval_command(const EvalCommand& cmd, const ClassifyFn& classify,
                        const EvalStreams& streams) {
  const auto start = std::chrono::steady_clock::now();
  auto report = run_eval(cmd.manifest, cmd.limit, classify, streams.err);
  if (!report) return Err(report.error());

  // The title shows the number of items evaluated, after the limit, not the manifest's full count.
  const std::string markdown = render_eval_markdown(
      *report, eval_title(display_path(cmd.manifest), report->items, cmd.ml, cmd.ocr));
  // A failure here returns before either file is written.
  if (auto st = streams.out(markdown + "\n"); !st) return st;

  // Taken after printing, so the time covers classification, rendering and standard output but not
  // the files.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // Whole seconds and the remainder are added separately: 1.25 s becomes 1 + 250000000 / 1e9.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
  const double seconds =
      static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9;
  char line[64];
  std::snprintf(line, sizeof line, "eval wall time: %.1fs\n", seconds);
  streams.err(line);

  if (cmd.report) {
    if (auto st = write_output_file(*cmd.report, markdown); !st) return st;
    streams.err("report written to " + display_path(*cmd.report) + "\n");
  }
  if (cmd.json) {
    // If this write fails, a markdown report written just before stays in place.
    if (auto st = write_output_file(*cmd.json, eval_report_to_json(*report)); !st) return st;
    streams.err("json written to " + display_path(*cmd.json) + "\n");
  }
  return {};
}

}  // namespace vesk::eval
