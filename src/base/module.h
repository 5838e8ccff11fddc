// Modules of the program: shared libraries of its own that it loads when first needed, so that
// the libraries they link cost nothing to runs that do not use them.
// A caller loads its module once (a function-local static) and looks its entry points up:
//   static const ProgramModule module = load_program_module("libvesk_x.so");
//   auto entry = module.symbol<EntryFn>("vesk_x_entry");  // null when missing
#pragma once

#include <string>

namespace vesk {

// A loaded module (kept loaded until the process ends), or why it could not be loaded.
struct ProgramModule {
  void* handle = nullptr;
  std::string error;

  // The address of the exported C function `name`, or null.
  void* find(const char* name) const;
  template <class Fn>
  Fn symbol(const char* name) const {
    return reinterpret_cast<Fn>(find(name));
  }
};

// Loads `file_name` from the folder of the running executable (where the build places the
// modules), else through the library search path. Symbols stay local to the module.
ProgramModule load_program_module(const char* file_name);

}  // namespace vesk
