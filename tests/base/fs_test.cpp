// Whole-file reads and writes with the system's error texts.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "support/text_files.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the test.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vesk-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

  fs::path dir_;
};

TEST_F(FilesTest, PathWithNulByteIsRefusedNotCut) {
  put(dir_ / "good.txt", "the file before the NUL");
  const fs::path cut = dir_.string() + "/good.txt" + std::string(1, '\0') + ".png";
  for (auto read : {read_file, read_regular_file}) {
    Result<std::string> r = read(cut);
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error(), "path contains a NUL byte");
  }
  EXPECT_EQ(file_size_of(cut), std::nullopt);
  EXPECT_EQ(file_size_of(dir_ / "good.txt"), 23u);
}

}  // namespace
}  // namespace vesk
