// The evaluation run: classify every item of a labelled corpus, score the results and report.
//
// The run does not know the classifier: it calls `ClassifyFn` once per item with the resolved
// file path and the kind to classify it under, and reads back the `RecordView` of the result.
// The command front end supplies a function that calls the pipeline's file classification and
// copies the fields evaluation reads, for example:
//
//   eval::ClassifyFn classify = [&](const std::filesystem::path& path, eval::ItemKind kind)
//       -> Result<eval::RecordView> {
//     auto record = classify_file(pipeline, path, hint_for(kind), ItemOptions{},
//                                 FileRead::RegularOnly);
//     if (!record) return Err(record.error());
//     return view_of(*record);  // primary, confidence, review flag, labels, tags, ...
//   };
//   return eval::run_eval_command(cmd, classify, {cli::write_stdout, write_stderr});
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "eval/report.h"

namespace vesk::eval {

// The kind a corpus item is classified under: its content as a literal text, an image, or a
// file routed by its magic bytes.
enum class ItemKind { String, Image, File };

// Maps a manifest kind ("string", "image", "file"; exact, case-sensitive) to an ItemKind.
std::optional<ItemKind> parse_item_kind(std::string_view kind);

// Classifies the file at `path` (resolved against the manifest's folder) as `kind`. An error text
// (for example "read <path>: <reason>") stops the run and is passed on unchanged.
using ClassifyFn =
    std::function<Result<RecordView>(const std::filesystem::path& path, ItemKind kind)>;

// Where the command's texts go.
struct EvalStreams {
  std::function<Status(std::string_view)> out;  // standard output; fails with the system's text
  std::function<void(std::string_view)> err;    // standard error
};

// The most bytes a manifest is read to: 64 MiB, far above any corpus's list of items (the
// committed corpus's is a few kilobytes). More fails the run with "read <manifest>: larger than
// 67108864 bytes".
inline constexpr uint64_t kMaxManifestBytes = uint64_t{64} << 20;

// Reads and parses the manifest, classifies the first `limit` items (all when absent) in order
// and aggregates the rows. Progress goes to `progress`: for each item a carriage return and
// "  [i/n] <path padded to 60 characters>", then one line feed after the last item.
// Errors: "read <manifest>: <reason>", "parse manifest: <message>", "<path>: unknown kind <kind>",
// or the classifier's own error; no report is made then.
Result<EvalReport> run_eval(const std::filesystem::path& manifest, std::optional<uint64_t> limit,
                            const ClassifyFn& classify,
                            const std::function<void(std::string_view)>& progress);

// "vesk eval — <manifest> (<items> items, ml=<bool>, ocr=<bool>)"
std::string eval_title(std::string_view manifest, uint64_t items, bool ml, bool ocr);

// The `eval` command after its pipeline is built.
struct EvalCommand {
  std::filesystem::path manifest;               // MANIFEST
  std::optional<std::filesystem::path> report;  // --report: also write the markdown here
  std::optional<std::filesystem::path> json;    // --json: also write the JSON report here
  std::optional<uint64_t> limit;                // --limit
  bool ml = false;   // the pipeline holds a text head or an image head
  bool ocr = false;  // the pipeline holds an OCR engine
};

// Runs the evaluation, prints the markdown report and a line feed on standard output, the wall
// time ("eval wall time: 1.2s") on standard error, then writes the requested files, each followed
// by a "report written to <path>" / "json written to <path>" notice. Each file is written as
// write_output_file (base/fs.h) writes a path a user names: a regular file whole or not at all
// (an existing one stays as it was on failure, keeping its owner and mode), through a link at its
// target, standard output's file through its descriptor, a FIFO or a device in place. A file
// that cannot be written ends the command with "write {path}: {why}".
Status run_eval_command(const EvalCommand& cmd, const ClassifyFn& classify,
                        const EvalStreams& streams);

}  // namespace vesk::eval
