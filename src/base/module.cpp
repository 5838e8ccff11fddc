#include "base/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

namespace vesk {

Result<void*> open_program_module(std::string_view file_name) {
  const std::string name(file_name);
  std::string exe(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
  void* lib = nullptr;
  std::string beside_error;
  if (n > 0 && static_cast<size_t>(n) < exe.size()) {
    exe.resize(static_cast<size_t>(n));
    std::string beside = exe.substr(0, exe.rfind('/') + 1) + name;
    lib = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr && ::access(beside.c_str(), F_OK) == 0) {
      const char* why = dlerror();
      beside_error = why ? why : beside + ": cannot be opened";
    }
  }
  if (lib == nullptr) lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    if (!beside_error.empty()) return Err(std::move(beside_error));
    return Err(why ? why : name + ": cannot be opened");
  }
  return lib;
}

Result<void*> module_symbol(void* module, std::string_view file_name, const char* symbol) {
  void* address = dlsym(module, symbol);
  if (address == nullptr) return Err(std::string(file_name) + ": no " + symbol);
  return address;
}

}  // namespace vesk
