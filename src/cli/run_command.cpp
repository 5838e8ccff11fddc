#include "base/utf8.h"
#include "cli/run_command.h"

#include <cstring>
#include <type_traits>
#include <utility>
#include <variant>

#include "cli/classify_cmd.h"
#include "cli/doctor_cmd.h"
#include "cli/embed_cmd.h"
#include "cli/eval_cmd.h"
#include "cli/label_cmd.h"
#include "cli/models_cmd.h"
#include "cli/output.h"
#include "cli/prompts_cmd.h"
#include "cli/rules_cmd.h"
#include "cli/tags_cmd.h"
#include "cli/taxonomy_cmd.h"
#include "models/manifest.h"
#include "taxonomy/taxonomy.h"

namespace vesk::cli {
namespace {

Status run(commands::Classify c) { return run_classify(c); }

Status run(commands::Embed e) { return run_embed(e); }

Status run(commands::Models m) {
  return std::visit(
      [](auto&& sub) -> Status {
        using T = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<T, models::Download>) {
          return vesk::models::run_models_download(sub.label);
        } else if constexpr (std::is_same_v<T, models::Status>) {
          return write_stdout(vesk::models::run_models_status());
        } else if constexpr (std::is_same_v<T, models::Path>) {
          return write_stdout(vesk::models::run_models_path());
        } else {
          return vesk::models::print_prune_output(
              vesk::models::run_models_prune(sub.deep, sub.dry_run, sub.json));
        }
      },
      m.command);
}

Status run(commands::Eval e) { return run_eval(e); }

Status run(commands::Doctor) { return run_doctor(); }

Status run(commands::Taxonomy) {
  return write_stdout(format_taxonomy_listing(load_taxonomy(vesk::models::models_dir())));
}

Status run(commands::Rules r) { return run_rules(r); }

Status run(commands::Tags t) {
  if (const auto* b = std::get_if<tags::Bound>(&t.command)) return run_tags_bound(*b);
  return run_tags_vectors(std::get<tags::Vectors>(t.command));
}

Status run(commands::Prompts p) { return run_prompts_bake(std::get<prompts::Bake>(p.command)); }

Status run(commands::Label l) { return run_label(l); }

}  // namespace

Status run_command(Cli cli) {
  return std::visit([](auto&& command) { return run(std::move(command)); }, std::move(cli.command));
}

std::string format_write_error(const std::filesystem::path& path, int error_number) {
  return "write " + utf8::lossy(path.native()) + ": " + std::strerror(error_number);
}

}  // namespace vesk::cli
