// The table of the test module (test_module.cpp), built by the test build beside the program
// with the entry every module exports, for an interface version none of the program's modules
// has.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline constexpr uint32_t kTestModuleInterface = 1000;

extern "C" {

struct VeskTestModule {
  uint32_t size;  // sizeof(VeskTestModule)
  // Runs one of the cases below inside the module. Returns 0, or 1 with the message of what was
  // thrown in `error`.
  int (*run)(int what, char* error, size_t error_size);
};

}  // extern "C"

// What VeskTestModule::run does.
enum TestModuleCase { kReturn = 0, kThrowBadAlloc = 1, kThrowRuntimeError = 2, kThrowInt = 3 };
