// Loading the program's own optional modules (shared libraries built beside the executable).
//
// Libraries that only some runs need (the PDF reader on poppler, the image decoders, the second
// OCR engine on Tesseract) are built as modules and opened on first use, so that a run that never
// needs them does not pay for loading them at start-up. Each module offers a table of functions
// through one entry, for one interface version (base/module_interface.h). A module that cannot be
// loaded, or that is of another interface version, leaves its part of the work undone: its user
// says so once per run on standard error, as "warning: {what} unavailable: cannot load {file
// name}: {why}", and `doctor` lists every module with its state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk {

// Opens the module `file` and asks its entry for interface `version`. The table (whose first
// field, its size, must be `table_size`), or the error "cannot load {file}: {why}", {why} being
// - the system loader's message: for the copy beside the program when that file exists (a broken
//   module or one of its libraries missing), else for the search path;
// - "{module}: no {entry}" for a library without the entry;
// - "{module}: interface {N}, this program needs {version}" for a module of another version;
// - "{module}: interface table of {S} bytes, this program needs {table_size}";
// where {module} is the file as it was opened (the path of the copy beside the program, or
// `file`). `file` is looked up in the running program's folder, else through the system's library
// search path; a path (holding a '/') is opened as it is. A module that is used stays open for the
// life of the process; one that is refused is closed again.
Result<const void*> load_module_table(std::string_view file, uint32_t version, size_t table_size);

// Writes "warning: {what} unavailable: {error}" on standard error.
void warn_module_unavailable(std::string_view what, std::string_view error);

// One module of the program, loaded on the first call that needs it and kept for the process.
// `Table` is the module's table type, `file` its file name, `what` what it offers (for the
// warning), `version` the interface version of the module's header. Thread-safe.
template <class Table>
class ProgramModule {
 public:
  ProgramModule(std::string_view file, std::string_view what, uint32_t version)
      : file_(file), what_(what), version_(version) {}

  // Loads the module if no call has yet: its table, or the load_module_table error. Prints
  // nothing.
  Result<const Table*> table() {
    std::call_once(loaded_, [this] { outcome_ = load_module_table(file_, version_, sizeof(Table)); });
    if (!outcome_) return Err(outcome_.error());
    return static_cast<const Table*>(*outcome_);
  }

  // The same, for work that needs the module: the first failing call in the process prints the
  // warning "warning: {what} unavailable: {error}".
  Result<const Table*> table_in_use() {
    Result<const Table*> t = table();
    if (!t) {
      std::call_once(warned_, [&] { warn_module_unavailable(what_, t.error()); });
    }
    return t;
  }

 private:
  std::string_view file_;
  std::string_view what_;
  uint32_t version_;
  std::once_flag loaded_;
  std::once_flag warned_;
  Result<const void*> outcome_ = Err("not loaded");
};

}  // namespace vesk
