// Standard output and standard error of the process.
//
// Everything vesk prints goes through C stdio: standard output is line-buffered (set up by the
// entry, so each line is handed on when its newline is written, even on a pipe) and standard
// error is unbuffered. A failed write to standard output (the reader went away, a full disk) is
// reported as "write standard output: {why}" with the system's text, so the command can end with
// status 1; a write that failed because the reader went away (EPIPE) is also remembered, so the
// entry can end that run without an error line. Standard error is written with
// write_stderr from base/standard_error.h, which this header brings in.
//
// Thread-safety: write_stdout, flush_stdout and stdout_reader_gone may be called from any thread;
// the process's stdio lock orders the writes.
#pragma once

#include <string_view>

#include "base/result.h"
#include "base/standard_error.h"

namespace vesk::cli {

// Line-buffered standard output, unbuffered standard error. Called once by the entry, before
// anything is printed.
void configure_standard_streams();

// Writes `text` to standard output; fails with "write standard output: {why}".
Status write_stdout(std::string_view text);

// Hands on whatever standard output still holds; fails as write_stdout does.
Status flush_stdout();

// Whether a write or flush of standard output has failed because nothing reads it any more (the
// reader closed the pipe or socket: EPIPE). Once true, it stays true.
bool stdout_reader_gone();

}  // namespace vesk::cli
