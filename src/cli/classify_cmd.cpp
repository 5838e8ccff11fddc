#include "cli/classify_cmd.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/fs.h"
#include "base/image.h"
#include "base/text_format.h"
#include "base/utf8.h"
#include "cli/output.h"
#include "cli/pipeline_build.h"
#include "eval/run.h"
#include "models/download.h"
#include "models/manifest.h"
#include "models/status.h"
#include "record/record.h"
#include "rules/user_rules.h"
#include "serve/serve.h"

namespace vesk::cli {
namespace {

Result<std::string> read_stdin_text() {
  Result<std::string> text = read_standard_input();
  if (!text) return text;
  if (!utf8::is_valid(*text)) return Err("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

Status run_classify(const commands::Classify& args) {
  if (args.paths.empty() && !args.text && !args.stdin && !args.serve) {
    return Err("nothing to classify: pass paths, --text, --stdin, or --serve");
  }
  BuildSwitches switches{args.offline, args.no_ml, args.no_ocr, args.no_image_tags, args.vectors,
                         args.label};
  Result<Pipeline> pipeline = build_pipeline(switches);
  if (!pipeline) return Err(pipeline.error());
  if (args.serve) {
    return serve_loop(*pipeline, stdin, [](std::string_view reply) -> Status {
      if (Status st = write_stdout(reply); !st) return st;
      return flush_stdout();
    });
  }
  std::vector<ClassificationRecord> records;
  if (args.text) records.push_back(classify_text(*pipeline, *args.text));
  if (args.stdin) {
    Result<std::string> text = read_stdin_text();
    if (!text) return Err(text.error());
    records.push_back(classify_text(*pipeline, *text));
  }
  std::optional<SourceKind> kind = source_kind_hint(args.kind);
  for (const std::filesystem::path& path : args.paths) {
    Result<ClassificationRecord> r = classify_file(*pipeline, path, kind);
    if (!r) return Err(r.error());
    records.push_back(std::move(*r));
  }
  for (const ClassificationRecord& r : records) {
    std::string doc = args.compact ? write_record_json(r) : write_record_json_pretty(r);
    doc += '\n';
    if (Status st = write_stdout(doc); !st) return st;
  }
  return {};
}

// A long-term access key id in the form of the provider's documentation example, and a URL on
// the reserved documentation domain.
constexpr std::string_view kDoctorAccessKeyId = "AKIAIOSFODNN7EXAMPLE";
constexpr std::string_view kDoctorUrl = "https://example.com/a";
constexpr std::string_view kDoctorChat = "hey are you coming tonight? we're meeting at 8";

Status run_doctor() {
  const std::filesystem::path dir = vesk::models::models_dir();
  std::string out = "vesk doctor\n  model cache : " + display_path(dir) + "\n";
  bool all_present = true;
  for (const vesk::models::ModelStatus& row : vesk::models::model_statuses(dir)) {
    all_present = all_present && row.downloaded;
    out += "  " + pad_right(row.id, 24) + " " +
           (row.downloaded ? "present (" + vesk::models::megabytes(row.bytes) + " MB)" : std::string("MISSING")) +
           "\n";
  }
  vesk::models::ModelStatus labeler = vesk::models::labeler_status(dir);
  out += "  " + pad_right(labeler.id, 24) + " " +
         (labeler.downloaded ? "present (" + vesk::models::megabytes(labeler.bytes) + " MB)"
                             : std::string("not downloaded")) +
         " (optional)\n";
  if (!all_present) {
    out += "  \xE2\x86\x92 run `vesk models download` (or any classify, which auto-downloads)\n";
  }
  out += "  loading pipeline \xE2\x80\xA6 ";
  if (Status st = write_stdout(out); !st) return st;

  PipelineOptions options = default_pipeline_options();
  options.cache_dir = dir;
  Pipeline pipeline = load_pipeline(options);
  auto flag = [](bool b) { return b ? "true" : "false"; };
  out = std::string("ok (text-ml=") + flag(pipeline.text_head != nullptr) +
        ", image-ml=" + flag(pipeline.image_head != nullptr) +
        ", ocr=" + flag(pipeline.ocr_engine != nullptr) + ")\n";
  for (const std::string& w : pipeline.warnings) out += "  warning: " + w + "\n";
  if (Status st = write_stdout(out); !st) return st;

  struct Test {
    std::string_view name;
    bool runs;
    std::function<Result<bool>()> check;
  };
  auto text_record = [&](std::string_view text) {
    return classify_item(pipeline, ItemInput{std::string(text), SourceKind::String});
  };
  const Test tests[] = {
      {"secret detection", true,
       [&]() -> Result<bool> { return text_record(kDoctorAccessKeyId).category.primary == "api_key"; }},
      {"url detection", true,
       [&]() -> Result<bool> { return text_record(kDoctorUrl).category.primary == "url"; }},
      {"text head", pipeline.text_head != nullptr,
       [&]() -> Result<bool> {
         ClassificationRecord r = text_record(kDoctorChat);
         return !r.category.scores.empty() && r.embeddings.text.has_value();
       }},
      {"image pipeline", pipeline.image_head != nullptr,
       [&]() -> Result<bool> {
         Image grey(64, 64);
         std::fill(grey.u8().begin(), grey.u8().end(), uint8_t{128});
         Result<std::vector<uint8_t>> png = encode_png(grey);
         if (!png) return Err(png.error());
         std::string bytes(png->begin(), png->end());
         return !classify_item(pipeline, ItemInput{bytes, SourceKind::Image}).category.scores.empty();
       }},
  };
  for (const Test& t : tests) {
    if (!t.runs) continue;
    Result<bool> passed = t.check();
    if (!passed) return Err(passed.error());
    if (Status st = write_stdout("  self-test: " + std::string(t.name) + " \xE2\x80\xA6 " +
                                 (*passed ? "ok" : "FAILED") + "\n");
        !st) {
      return st;
    }
    if (!*passed) return Err("self-test failed: " + std::string(t.name));
  }
  return write_stdout("  all checks passed.\n");
}

Status run_rules(const commands::Rules& args) {
  const std::filesystem::path dir = vesk::models::models_dir();
  const std::filesystem::path path = user_rules_path(dir);
  if (args.command && std::holds_alternative<rules::Init>(*args.command)) {
    std::error_code ec;
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found &&
        !ec) {
      return Err(display_path(path) + " already exists");
    }
    std::filesystem::create_directories(dir, ec);
    if (ec) return Err(ec.message());
    std::FILE* f = std::fopen(path.c_str(), "wx");
    if (!f) return Err(std::strerror(errno));
    std::string_view sample = sample_user_rules();
    bool ok = std::fwrite(sample.data(), 1, sample.size(), f) == sample.size();
    int close_error = std::fclose(f);
    if (!ok || close_error != 0) return Err(std::strerror(errno));
    return write_stdout("sample rules written to " + display_path(path) + "\n");
  }
  Taxonomy taxonomy = load_taxonomy(dir);
  UserRules rules = load_user_rules(dir, taxonomy);
  for (const std::string& w : rules.warnings) write_stderr("warning: " + w + "\n");
  if (args.command) {
    const auto& test = std::get<rules::Test>(*args.command);
    RuleMatches m = apply_user_rules(rules, test.text);
    std::string out = "tags: ";
    if (m.tags.empty()) out += "(none)";
    for (size_t i = 0; i < m.tags.size(); ++i) out += (i ? ", " : "") + m.tags[i];
    out += "\n";
    for (const Vote& v : m.votes) {
      out += "category vote: " + v.category + " " + format_fixed(v.score, 2) + " (" + v.signal + ")\n";
    }
    return write_stdout(out);
  }
  if (rules.rules.empty()) {
    return write_stdout("no user rules. Create " + display_path(path) + " with `vesk rules init`.\n");
  }
  std::string out = std::to_string(rules.rules.size()) + " rule(s) from " + display_path(path) + ":\n";
  for (const UserRule& r : rules.rules) {
    std::string tags;
    for (size_t i = 0; i < r.tags.size(); ++i) tags += (i ? "," : "") + r.tags[i];
    out += "  " + pad_right(r.name, 20) + " tags=[" + tags + "]";
    if (r.category) out += "  \xE2\x86\x92 category " + *r.category + " (" + format_fixed(r.confidence, 2) + ")";
    out += "\n";
  }
  return write_stdout(out);
}

Status run_eval(const commands::Eval& args) {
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
    Result<ClassificationRecord> record = classify_file(*pipeline, path, k);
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
