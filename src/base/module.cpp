#include "base/module.h"

#include <dlfcn.h>

#include "base/env.h"

namespace vesk {

void* ProgramModule::find(const char* name) const {
  return handle == nullptr ? nullptr : dlsym(handle, name);
}

ProgramModule load_program_module(const char* file_name) {
  ProgramModule module;
  if (auto dir = executable_dir()) {
    module.handle = dlopen((*dir / file_name).c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (module.handle == nullptr) module.handle = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (module.handle == nullptr) {
    const char* why = dlerror();
    module.error = why ? why : file_name;
  }
  return module;
}

}  // namespace vesk
