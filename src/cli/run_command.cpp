/*
 * Chooses a handler by the type held in the parsed command: run_command visits the variant, and
 * overload resolution picks the run that takes that type. Some overloads forward directly, others
 * first look into a nested variant of subcommands. Where a command function returns only text, the
 * overload passes it to write_stdout, so a failed write becomes the command's outcome. A new
 * command type without an overload does not compile.
 */
#include "cli/run_command.h"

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

Status run(ClassifyArgs c) { return run_classify(c); }

Status run(EmbedArgs e) { return run_embed(e); }

Status run(ModelsArgs m) {
  return std::visit(
      [](auto&& sub) -> Status {
        using T = std::decay_t<decltype(sub)>;
        // Branches for other types are discarded at compile time; with a plain if, every
        // alternative would need a label member.
        if constexpr (std::is_same_v<T, ModelsDownload>) {
          return run_models_download(sub.label);
        } else if constexpr (std::is_same_v<T, ModelsStatus>) {
          return write_stdout(run_models_status());
        } else if constexpr (std::is_same_v<T, ModelsPath>) {
          return write_stdout(run_models_path());
        } else {
          // No type is tested here, so an added alternative lands in this branch and compiles only
          // if it has these three members.
          return print_prune_output(run_models_prune(sub.deep, sub.dry_run, sub.json));
        }
      },
      m.command);
}

Status run(EvalArgs e) { return run_eval(e); }

Status run(DoctorArgs) { return run_doctor(); }

Status run(TaxonomyArgs) {
  return write_stdout(format_taxonomy_listing(load_taxonomy(vesk::models::models_dir())));
}

Status run(RulesArgs r) { return run_rules(r); }

Status run(TagsArgs t) {
  if (const auto* b = std::get_if<TagsBound>(&t.command)) return run_tags_bound(*b);
  return run_tags_vectors(std::get<TagsVectors>(t.command));
}

Status run(PromptsArgs p) { return run_prompts_bake(std::get<PromptsBake>(p.command)); }

Status run(LabelArgs l) { return run_label(l); }

}  // namespace

Status run_command(Cli cli) {
  // Moving the variant hands each alternative on as an rvalue, so run's by-value parameter can
  // take over its contents.
  return std::visit([](auto&& command) { return run(std::move(command)); }, std::move(cli.command));
}

}  // namespace vesk::cli
