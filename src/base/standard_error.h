// The process's one writer for standard error.
//
// Every message vesk prints on standard error goes through write_stderr, whatever the layer:
// the commands' notices and errors, and the few that a lower layer cannot hand back (a warning
// met while loading, an internal error just before the process aborts). The stream itself is
// set up by the entry (see cli/output.h).
#pragma once

#include <string_view>

namespace vesk {

// Writes `text` to standard error; failures are ignored (there is nowhere left to report them).
void write_stderr(std::string_view text);

}  // namespace vesk
