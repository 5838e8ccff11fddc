// `vesk classify`: items named on the command line, or the resident mode with --serve.
#pragma once

#include "base/result.h"
#include "cli/cli.h"

namespace vesk::cli {

Status run_classify(const ClassifyArgs& args);

}  // namespace vesk::cli
