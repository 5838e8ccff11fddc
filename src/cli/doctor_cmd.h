// `vesk doctor`: the model cache, the pipeline as it loads, and a few self-tests.
#pragma once

#include "base/result.h"
#include "cli/cli.h"

namespace vesk::cli {

Status run_doctor();

}  // namespace vesk::cli
