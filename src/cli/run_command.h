// Dispatch of one parsed command line.
#pragma once

#include "base/result.h"
#include "cli/cli.h"

namespace vesk::cli {

// Runs the handler of the chosen command to completion and returns its outcome unchanged: nothing,
// or one error text (printed by the entry as "error: {}" with exit status 1). Handlers write their
// own results and notices; they never end the process or choose an exit status.
Status run_command(Cli cli);

}  // namespace vesk::cli
