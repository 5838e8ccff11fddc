#include "cli/run_command.h"

#include <cstring>
#include <type_traits>
#include <utility>
#include <variant>

namespace vesk::cli {
namespace {

Status not_available(const std::string& words) {
  return Err("`" + words + "` is not available yet");
}

Status run(commands::Classify) { return not_available("classify"); }

Status run(commands::Embed) { return not_available("embed"); }

Status run(commands::Models m) {
  return std::visit(
      [](auto&& sub) -> Status {
        using T = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<T, models::Download>) return not_available("models download");
        if constexpr (std::is_same_v<T, models::Status>) return not_available("models status");
        if constexpr (std::is_same_v<T, models::Path>) return not_available("models path");
        if constexpr (std::is_same_v<T, models::Prune>) return not_available("models prune");
      },
      m.command);
}

Status run(commands::Eval) { return not_available("eval"); }

Status run(commands::Doctor) { return not_available("doctor"); }

Status run(commands::Taxonomy) {
  // WIRING POINT (taxonomy): load the taxonomy of the model cache directory and print
  //   format_taxonomy_listing(taxonomy)
  // on standard output through write_stdout (cli/output.h), returning its status.
  return not_available("taxonomy");
}

Status run(commands::Rules r) {
  if (!r.command) return not_available("rules");
  if (std::holds_alternative<rules::Init>(*r.command)) return not_available("rules init");
  return not_available("rules test");
}

Status run(commands::Tags t) {
  if (std::holds_alternative<tags::Bound>(t.command)) return not_available("tags bound");
  return not_available("tags vectors");
}

Status run(commands::Prompts) { return not_available("prompts bake"); }

Status run(commands::Label) { return not_available("label"); }

}  // namespace

Status run_command(Cli cli) {
  return std::visit([](auto&& command) { return run(std::move(command)); }, std::move(cli.command));
}

std::string format_write_error(const std::filesystem::path& path, int error_number) {
  return "write " + utf8_lossy(path.native()) + ": " + std::strerror(error_number);
}

}  // namespace vesk::cli
