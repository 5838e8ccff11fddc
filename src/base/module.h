// Loading the program's own optional modules (shared libraries built beside the executable).
//
// Libraries that only some runs need (the PDF reader on poppler, the image decoders, the second
// OCR engine on Tesseract) are built as modules and opened on first use, so that a run that never
// needs them does not pay for loading them at start-up. A module that cannot be loaded leaves its
// part of the work undone: its user says so once per run on standard error, as
// "warning: {what} unavailable: cannot load {file name}: {why}", and `doctor` lists every module
// with its state.
#pragma once

#include <string_view>

#include "base/result.h"

namespace vesk {

// Opens the module `file_name` (e.g. "libvesk_tesseract.so") from the running program's folder,
// else through the system's library search path. The handle stays open for the life of the
// process. The error is the system loader's message: for the copy beside the program when that
// file exists (a broken module or one of its libraries missing), else for the search path.
Result<void*> open_program_module(std::string_view file_name);

// The address of `symbol` in an open module, or an error naming the module and the symbol.
Result<void*> module_symbol(void* module, std::string_view file_name, const char* symbol);

}  // namespace vesk
