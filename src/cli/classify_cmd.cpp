/*
 * Classifies the items named on the command line and prints one JSON record for each, or hands
 * standard input to serve_loop with --serve. Both modes use a single Pipeline, built before any
 * input is read. One-shot records are gathered first and written last, so an item that fails
 * leaves standard output empty.
 */
#include "cli/classify_cmd.h"

#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/utf8.h"
#include "cli/output.h"
#include "cli/pipeline_build.h"
#include "record/record.h"
#include "serve/serve.h"
#include "settings/limits.h"

namespace vesk::cli {

namespace {

Result<std::string> read_stdin_text() {
  Result<std::string> text = read_standard_input_item();
  if (!text) return text;
  // Malformed bytes are refused here, not replaced by U+FFFD as utf8::lossy would do.
  if (!utf8::is_valid(*text)) return Err("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

Status run_classify(const ClassifyArgs& args) {
  if (args.paths.empty() && !args.text && !args.read_stdin && !args.serve) {
    return Err("nothing to classify: pass paths, --text, --stdin, or --serve");
  }
  const BuildSwitches switches{.offline = args.offline,
                               .no_ml = args.no_ml,
                               .no_ocr = args.no_ocr,
                               .no_image_tags = args.no_image_tags,
                               .vectors = args.vectors,
                               .label = args.label};
  Result<Pipeline> pipeline = build_pipeline(switches);
  if (!pipeline) return Err(pipeline.error());
  // This branch returns, so paths, --text and --stdin are ignored with --serve. The flush after
  // each reply keeps it from sitting in a buffer while the client waits for it.
  if (args.serve) {
    return serve_loop(*pipeline, stdin, [](std::string_view reply) -> Status {
      if (Status st = write_stdout(reply); !st) return st;
      return flush_stdout();
    });
  }
  ItemOptions options;
  options.label = args.label;
  std::vector<ClassificationRecord> records;
  // Memory running out on an item is that item's error, like a file that cannot be read.
  std::string item = "--text";
  try {
    if (args.text) records.push_back(classify_text(*pipeline, *args.text, options));
    if (args.read_stdin) {
      // Set before the read, so that the catch below names the right item.
      item = "standard input";
      Result<std::string> text = read_stdin_text();
      if (!text) return Err(text.error());
      records.push_back(classify_text(*pipeline, std::move(*text), options));
    }
    // The --kind hint reaches paths alone; --text and --stdin go through classify_text without it.
    std::optional<SourceKind> kind = source_kind_hint(args.kind);
    for (const std::filesystem::path& path : args.paths) {
      item = display_path(path);
      Result<ClassificationRecord> r = classify_file(*pipeline, path, kind, options);
      if (!r) return Err(r.error());
      records.push_back(std::move(*r));
    }
  } catch (const std::bad_alloc&) {
    return Err("classify " + item + ": out of memory");
  }
  for (const ClassificationRecord& r : records) {
    std::string doc = args.compact ? write_record_json(r) : write_record_json_pretty(r);
    doc += '\n';
    if (Status st = write_stdout(doc); !st) return st;
  }
  return {};
}

}  // namespace vesk::cli
