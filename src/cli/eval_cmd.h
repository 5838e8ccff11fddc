// `vesk eval`: classify a labelled corpus and report how the results compare.
#pragma once

#include "base/result.h"
#include "cli/cli.h"

namespace vesk::cli {

Status run_eval(const EvalArgs& args);

}  // namespace vesk::cli
