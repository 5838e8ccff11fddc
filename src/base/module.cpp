/*
 * Opens a shared library with dlopen, asks its entry function for a table of one interface
 * version, and hands the table out only if version and size both match. Opening and checking are
 * separate steps joined by load_module_table, which puts the common "cannot load" prefix on either
 * one's error and closes a refused library.
 */
#include "base/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/env.h"
#include "base/module_interface.h"
#include "base/standard_error.h"

namespace vesk {
namespace {

// A plain record without a destructor: whoever holds it must decide whether to dlclose the handle.
struct Opened {
  void* handle = nullptr;
  std::string name;  // the file as it was opened
};

// Opens `file` beside the running program, else through the library search path (a path is
// opened as it is). The error is the system loader's message.
Result<Opened> open_module(const std::string& file) {
  std::string beside_error;
  if (file.find('/') == std::string::npos) {
    if (std::optional<std::filesystem::path> dir = executable_dir()) {
      const std::string beside = (*dir / file).string();
      // RTLD_NOW makes an unresolved symbol fail here rather than at a later call; RTLD_LOCAL
      // keeps the module's symbols from resolving references in libraries loaded afterwards.
      if (void* lib = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) return Opened{lib, beside};
      if (::access(beside.c_str(), F_OK) == 0) {
        // Taken now, because the second dlopen below would replace the message.
        const char* why = dlerror();
        beside_error = why ? why : beside + ": cannot be opened";
      }
    }
  }
  if (void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) return Opened{lib, file};
  const char* why = dlerror();
  if (!beside_error.empty()) return Err(std::move(beside_error));
  return Err(why ? why : file + ": cannot be opened");
}

// The table the module's entry offers for `version`, or why it is refused.
Result<const void*> ask_for_table(const Opened& module, uint32_t version, size_t table_size) {
  auto entry = reinterpret_cast<ModuleEntry>(dlsym(module.handle, kModuleEntry));
  if (entry == nullptr) return Err(module.name + ": no " + kModuleEntry);
  // Stays 0 if the entry does not set it, which then fails the comparison for any non-zero
  // version.
  uint32_t own = 0;
  const void* table = entry(version, &own);
  if (own != version || table == nullptr) {
    return Err(module.name + ": interface " + std::to_string(own) + ", this program needs " +
               std::to_string(version));
  }
  uint32_t size = 0;
  // The size is read as the table's first four bytes, with no need to know the table's type.
  std::memcpy(&size, table, sizeof size);
  if (size != table_size) {
    return Err(module.name + ": interface table of " + std::to_string(size) +
               " bytes, this program needs " + std::to_string(table_size));
  }
  return table;
}

}  // namespace

Result<const void*> load_module_table(std::string_view file, uint32_t version, size_t table_size) {
  const std::string name(file);
  Result<Opened> module = open_module(name);
  if (!module) return Err("cannot load " + name + ": " + module.error());
  Result<const void*> table = ask_for_table(*module, version, table_size);
  if (!table) {
    dlclose(module->handle);
    return Err("cannot load " + name + ": " + table.error());
  }
  // The handle is dropped without dlclose, since the table lies in the library and must stay
  // valid.
  return table;
}

void warn_module_unavailable(std::string_view what, std::string_view error) {
  write_stderr("warning: " + std::string(what) + " unavailable: " + std::string(error) + "\n");
}

}  // namespace vesk
