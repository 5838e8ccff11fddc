// `vesk rules`: list the user rules, write a sample file, or test the rules on a text.
#pragma once

#include "base/result.h"
#include "cli/cli.h"

namespace vesk::cli {

Status run_rules(const RulesArgs& args);

}  // namespace vesk::cli
