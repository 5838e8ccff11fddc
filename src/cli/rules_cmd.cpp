/*
 * Handles three cases of one command: writing a sample rules file, testing the rules on a text,
 * and listing them. The first is decided at the top and returns before the taxonomy and rules are
 * loaded, so it does not depend on them. The other two share that load, whose warnings go to
 * standard error and leave standard output to the result.
 */
#include "cli/rules_cmd.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

#include "base/fs.h"
#include "base/text_format.h"
#include "cli/output.h"
#include "models/manifest.h"
#include "rules/user_rules.h"
#include "taxonomy/taxonomy.h"

namespace vesk::cli {

Status run_rules(const RulesArgs& args) {
  const std::filesystem::path dir = vesk::models::models_dir();
  const std::filesystem::path path = user_rules_path(dir);
  if (args.command && std::holds_alternative<RulesInit>(*args.command)) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as existing. If the
    // status cannot be read, the run goes on and the steps below report their own failures.
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found &&
        !ec) {
      return Err(display_path(path) + " already exists");
    }
    // A directory that is already there is no error, and success clears what the status check left
    // in ec.
    std::filesystem::create_directories(dir, ec);
    if (ec) return Err("create " + display_path(dir) + ": " + ec.message());
    // All or nothing, and never over a file that appeared since the check above.
    if (Status st = write_file_atomically(path, sample_user_rules(), IfExists::Fail); !st) {
      return Err("write " + display_path(path) + ": " + st.error());
    }
    return write_stdout("sample rules written to " + display_path(path) + "\n");
  }
  Taxonomy taxonomy = load_taxonomy(dir);
  UserRules rules = load_user_rules(dir, taxonomy);
  for (const std::string& w : rules.warnings) write_stderr("warning: " + w + "\n");
  if (args.command) {
    // std::get throws if another alternative is held, so a new subcommand needs its own branch
    // above this line.
    const auto& test = std::get<RulesTest>(*args.command);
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
    // The space after \x92 also ends the escape; a hex digit in its place would be read as part of
    // it.
    if (r.category) out += "  \xE2\x86\x92 category " + *r.category + " (" + format_fixed(r.confidence, 2) + ")";
    out += "\n";
  }
  return write_stdout(out);
}

}  // namespace vesk::cli
