// The loader of the program's modules: a module is used only when it offers the interface version
// the program asks for, and nothing thrown inside one reaches the program.
#include <string>

#include <gtest/gtest.h>

#include "base/module.h"
#include "base/module_test_support.h"

namespace vesk {
namespace module_test {

const std::string kTestModule = VESK_TEST_MODULE;

TEST(ModuleLoader, RefusesWhatIsNotAModuleOfTheInterfaceAsked) {
  const std::string absent = "/nonexistent/libvesk_absent.so";
  const size_t size = sizeof(VeskTestModule);
  struct Case {
    std::string file;
    uint32_t version;
    size_t table_size;
    std::string why;
  };
  const Case cases[] = {
      {kTestModule, 1, size, kTestModule + ": interface 1000, this program needs 1"},
      {kTestModule, kTestModuleInterface, size + 8,
       kTestModule + ": interface table of " + std::to_string(size) + " bytes, this program needs " +
           std::to_string(size + 8)},
      // A shared library, found through the search path, that is no module.
      {"libz.so.1", 1, size, "libz.so.1: no vesk_module_interface"},
      {absent, 1, size, absent + ": cannot open shared object file: No such file or directory"},
  };
  for (const Case& c : cases) {
    Result<const void*> table = load_module_table(c.file, c.version, c.table_size);
    ASSERT_FALSE(table) << c.file << " " << c.version;
    EXPECT_EQ(table.error(), "cannot load " + c.file + ": " + c.why);
  }
}

TEST(ModuleLoader, UsesAModuleOfTheInterfaceAskedAndNothingThrownInsideLeavesIt) {
  ProgramModule<VeskTestModule> module(kTestModule, "test module", kTestModuleInterface);
  Result<const VeskTestModule*> table = module.table();
  ASSERT_TRUE(table) << table.error();
  struct Case {
    TestModuleCase what;
    int rc;
    std::string message;
  };
  const Case cases[] = {{kReturn, 0, ""},
                        {kThrowBadAlloc, 1, "out of memory"},
                        {kThrowRuntimeError, 1, "broken model file"},
                        {kThrowInt, 1, "unknown exception"}};
  for (const Case& c : cases) {
    char error[64] = "";
    EXPECT_EQ((*table)->run(c.what, error, sizeof error), c.rc) << c.what;
    EXPECT_EQ(std::string(error), c.message) << c.what;
  }
  // A message longer than the caller's buffer is cut to fit, and ends.
  char small[7];
  EXPECT_EQ((*table)->run(kThrowRuntimeError, small, sizeof small), 1);
  EXPECT_EQ(std::string(small), "broken");
}

}  // namespace module_test
}  // namespace vesk
