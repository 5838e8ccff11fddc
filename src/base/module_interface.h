// The boundary between the program and its modules (the shared libraries it loads late, see
// base/module.h), included by both sides.
//
// A module exports one function, its entry (kModuleEntry, of type ModuleEntry). The program calls
// it with the interface version it was built with; the entry stores the module's own version and
// returns the module's table of functions when the two are equal, else null. A table is a plain C
// struct whose first field is its own size (sizeof the struct) and whose other fields are C
// function pointers taking and returning only plain data; it is declared, with the interface
// version, in the one header of that module, which both sides include. A change to a table (a
// function added, removed or changed) comes with a new version.
//
// No exception crosses the boundary, in either direction: every function of a table runs its
// body under catch_at_boundary and reports what escapes as its own kind of error, and the
// program's functions that a module calls back (sinks, writers) catch what they throw and report
// it through their return value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>

namespace vesk {

// The entry's symbol name and type: `wanted` is the program's interface version, `*own` receives
// the module's; the result is the module's table, or null when the versions differ.
inline constexpr const char* kModuleEntry = "vesk_module_interface";
using ModuleEntry = const void* (*)(uint32_t wanted, uint32_t* own);

// The entry's body: `table` when `wanted` is `version`, else null; `*own` is set either way.
template <class Table>
const void* offer_module_table(const Table& table, uint32_t version, uint32_t wanted,
                               uint32_t* own) noexcept {
  if (own != nullptr) *own = version;
  return wanted == version ? &table : nullptr;
}

// Defines a module's entry, offering `table` for interface `version`: its one exported symbol
// (modules are built with hidden symbols). Named as kModuleEntry says.
#define VESK_MODULE_ENTRY(table, version)                                                   \
  extern "C" __attribute__((visibility("default"))) const void* vesk_module_interface(      \
      uint32_t wanted, uint32_t* own) noexcept {                                            \
    return ::vesk::offer_module_table(table, version, wanted, own);                         \
  }

// Runs `work` and returns what it returns. An exception escaping it stops here: `failed` is called
// with its message ("out of memory" for a failed allocation, what() of a standard exception,
// "unknown exception" for anything else) and its result is returned instead. `failed` must not
// throw.
template <class Work, class Failed>
auto catch_at_boundary(Work&& work, Failed&& failed) noexcept -> decltype(work()) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return failed("out of memory");
  } catch (const std::exception& e) {
    return failed(e.what());
  } catch (...) {
    return failed("unknown exception");
  }
}

// Copies `text` into the caller's buffer error[0, size), cut to fit, with a terminating NUL.
inline void copy_module_message(char* error, size_t size, const char* text) noexcept {
  if (error == nullptr || size == 0) return;
  size_t n = std::strlen(text);
  if (n >= size) n = size - 1;
  std::memcpy(error, text, n);
  error[n] = '\0';
}

}  // namespace vesk
