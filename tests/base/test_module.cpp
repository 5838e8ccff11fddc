// A module for the loader's tests: it offers VeskTestModule (module_test_support.h) for its own
// interface version only, and its function throws on demand inside the module's boundary.
#include <new>
#include <stdexcept>

#include "base/module_interface.h"
#include "base/module_test_support.h"

namespace {

int run(int what, char* error, size_t error_size) noexcept {
  return vesk::catch_at_boundary(
      [&] {
        switch (what) {
          case kThrowBadAlloc: throw std::bad_alloc();
          case kThrowRuntimeError: throw std::runtime_error("broken model file");
          case kThrowInt: throw 7;
        }
        return 0;
      },
      [&](const char* why) {
        vesk::copy_module_message(error, error_size, why);
        return 1;
      });
}

const VeskTestModule kTable = {sizeof(VeskTestModule), run};

}  // namespace

VESK_MODULE_ENTRY(kTable, kTestModuleInterface)
