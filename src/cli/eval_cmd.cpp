#include "cli/eval_cmd.h"

#include <filesystem>
#include <new>

#include "base/fs.h"
#include "cli/output.h"
#include "cli/pipeline_build.h"
#include "eval/run.h"
#include "record/record.h"

namespace vesk::cli {

Status run_eval(const EvalArgs& args) {
  BuildSwitches switches;
  switches.offline = args.offline;
  switches.no_ml = args.no_ml;
  Result<Pipeline> pipeline = build_pipeline(switches);
  if (!pipeline) return Err(pipeline.error());
  eval::ClassifyFn classify = [&](const std::filesystem::path& path,
                                  eval::ItemKind kind) -> Result<eval::RecordView> {
    SourceKind k = kind == eval::ItemKind::String  ? SourceKind::String
                   : kind == eval::ItemKind::Image ? SourceKind::Image
                                                   : SourceKind::File;
    // Evaluation never labels, and runs unattended: an item that is not a regular file (a FIFO
    // would block for ever) is refused. Memory running out on an item is that item's error, like
    // a file that cannot be read.
    Result<ClassificationRecord> record = [&]() -> Result<ClassificationRecord> {
      try {
        return classify_file(*pipeline, path, k, ItemOptions{}, FileRead::RegularOnly);
      } catch (const std::bad_alloc&) {
        return Err("classify " + display_path(path) + ": out of memory");
      }
    }();
    if (!record) return Err(record.error());
    eval::RecordView view;
    view.primary = record->category.primary;
    view.confidence = record->category.confidence;
    view.needs_review = record->category.needs_review;
    view.labels = record->labels;
    view.kelvo_tags = record->kelvo_tags;
    for (const ProvenanceEntry& p : record->provenance) view.provenance.push_back({p.signal, p.score});
    view.total_ms = record->timing_ms.total;
    return view;
  };
  eval::EvalCommand cmd{args.manifest, args.report, args.json, args.limit,
                        pipeline->text_head != nullptr || pipeline->image_head != nullptr,
                        pipeline->ocr_engine != nullptr};
  return eval::run_eval_command(cmd, classify, {write_stdout, write_stderr});
}

}  // namespace vesk::cli
