// The commands around classification: `classify` (one-shot and resident), `doctor`, `rules`,
// `eval`.
#pragma once

#include <string_view>

#include "base/result.h"
#include "cli/cli.h"

namespace vesk::cli {

Status run_classify(const commands::Classify& args);
Status run_doctor();
Status run_rules(const commands::Rules& args);
Status run_eval(const commands::Eval& args);

}  // namespace vesk::cli
