// `vesk doctor`: the model cache, the pipeline as it loads, and a few self-tests. Fails at the
// first failed self-test, else on a model that is present but does not load ("model {id} does
// not load: {why}", the runtime first, then in row order), else on a missing module.
#pragma once

#include "base/result.h"
#include "cli/cli.h"

namespace vesk::cli {

Status run_doctor();

}  // namespace vesk::cli
