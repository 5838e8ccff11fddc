// The program's heavy libraries come through modules it loads when needed, and poppler through the
// PDF reader program it starts: the executable itself must not name them, and a program whose
// modules and reader are missing must still run and classify.
#include <elf.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/e2e_test_support.h"

namespace vesk::e2e {
namespace program_modules_test {

// The DT_NEEDED names of a 64-bit ELF file, read through its section headers.
std::vector<std::string> needed_libraries(const std::string& bytes) {
  std::vector<std::string> out;
  auto at = [&](uint64_t off, uint64_t size) { return off <= bytes.size() && size <= bytes.size() - off; };
  Elf64_Ehdr eh;
  if (!at(0, sizeof eh)) return out;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return out;
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  for (size_t i = 0; i < sections.size(); ++i) {
    if (!at(eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof(Elf64_Shdr))) return out;
    std::memcpy(&sections[i], bytes.data() + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof(Elf64_Shdr));
  }
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type != SHT_DYNAMIC || s.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strings = sections[s.sh_link];
    for (uint64_t off = s.sh_offset; off + sizeof(Elf64_Dyn) <= s.sh_offset + s.sh_size; off += sizeof(Elf64_Dyn)) {
      Elf64_Dyn d;
      if (!at(off, sizeof d)) break;
      std::memcpy(&d, bytes.data() + off, sizeof d);
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag == DT_NEEDED && d.d_un.d_val < strings.sh_size && at(strings.sh_offset + d.d_un.d_val, 1)) {
        out.emplace_back(bytes.c_str() + strings.sh_offset + d.d_un.d_val);
      }
    }
  }
  return out;
}

TEST(ProgramModules, TheExecutableLinksNoneOfTheLibrariesItLoadsLater) {
  std::vector<std::string> needed = needed_libraries(read_whole_file(VESK_BINARY));
  ASSERT_FALSE(needed.empty()) << "no dynamic section read from " << VESK_BINARY;
  for (const std::string& lib : needed) {
    for (const char* loaded_later :
         {"poppler", "libtiff", "OpenEXR", "libImath", "libIex", "libwebp", "libstb", "libjpeg",
          "libspng", "libgif", "libcurl", "libonnxruntime"}) {
      EXPECT_EQ(lib.find(loaded_later), std::string::npos) << lib << " is linked at start";
    }
  }
}

TEST(ProgramModules, WithoutItsModulesTheProgramStillAnswersEveryItem) {
  // A copy of the program alone in a folder finds neither the PDF reader nor the image decoders.
  TempDir dir;
  const fs::path alone = dir / "vesk";
  fs::copy_file(VESK_BINARY, alone);
  Home home;
  ProcessResult version = home.run_with(alone.string(), {"--version"});
  EXPECT_EQ(version.status, 0) << version.err;

  const std::vector<std::string> files = {"images/ref.png", "images/lossless.webp",
                                          "images/ref.tif", "images/small.exr", "files/text.pdf"};
  std::vector<std::string> args = {"classify", "--no-ml", "--offline", "--compact"};
  for (const std::string& f : files) args.push_back(data_path(f).string());
  ProcessResult r = home.run_with(alone.string(), args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), files.size());
  for (size_t i = 0; i + 1 < files.size(); ++i) {
    EXPECT_NE(lines[i].find("image_decode_failed"), std::string::npos) << files[i] << ": " << lines[i];
  }
  // One warning for each missing module, however many items it leaves undone.
  std::vector<std::string> warnings = lines_of(r.err);
  ASSERT_EQ(warnings.size(), 2u) << r.err;
  EXPECT_EQ(warnings[0].rfind("warning: image decoders unavailable: cannot load libvesk_image_codecs.so: ", 0), 0u)
      << warnings[0];
  EXPECT_EQ(warnings[1], "warning: pdf reader unavailable: cannot start " +
                             (dir / kPdfReaderFile).string() + ": " + os_text(ENOENT));

  // A module beside the program that does not load is named by its own path, not by the search
  // for another copy; so is a PDF reader that cannot run.
  write_file(dir / "libvesk_image_codecs.so", "not a shared library");
  write_file(dir / kPdfReaderFile, "not a program");
  fs::permissions(dir / kPdfReaderFile, fs::perms::owner_all);
  ProcessResult broken =
      home.run_with(alone.string(), {"classify", "--no-ml", "--offline", "--compact",
                                     data_path("images/ref.png").string(),
                                     data_path("files/text.pdf").string()});
  ASSERT_EQ(broken.status, 0) << broken.err;
  std::vector<std::string> broken_warnings = lines_of(broken.err);
  ASSERT_EQ(broken_warnings.size(), 2u) << broken.err;
  EXPECT_EQ(broken_warnings[0].rfind("warning: image decoders unavailable: cannot load libvesk_image_codecs.so: " +
                                         (dir / "libvesk_image_codecs.so").string() + ": ",
                                     0),
            0u)
      << broken_warnings[0];
  EXPECT_EQ(broken_warnings[1], "warning: pdf reader unavailable: cannot start " +
                                    (dir / kPdfReaderFile).string() + ": " + os_text(ENOEXEC));
}

TEST(ProgramModules, AModuleOfAnotherInterfaceIsRefusedLikeAMissingOne) {
  // The program copied once alone and once beside modules of an interface version it does not
  // have: the items come out the same, and each warning says why the module was refused.
  TempDir missing_dir, other_dir;
  const fs::path missing = missing_dir / "vesk";
  const fs::path other = other_dir / "vesk";
  fs::copy_file(VESK_BINARY, missing);
  fs::copy_file(VESK_BINARY, other);
  for (const std::string& m : kProgramModules) fs::copy_file(VESK_TEST_MODULE, other_dir / m);
  write_pdf_reader_of_interface(other_dir / kPdfReaderFile, 1000);
  Home home;
  const std::vector<std::string> args = {"classify", "--no-ml", "--offline", "--compact",
                                         data_path("images/ref.png").string(),
                                         data_path("files/text.pdf").string()};
  ProcessResult without = home.run_with(missing.string(), args);
  ProcessResult refused = home.run_with(other.string(), args);
  ASSERT_EQ(without.status, 0) << without.err;
  ASSERT_EQ(refused.status, 0) << refused.err;
  EXPECT_EQ(normalise_records(refused.out), normalise_records(without.out));
  auto refusal = [&](const std::string& what, const std::string& file) {
    return "warning: " + what + " unavailable: cannot load " + file + ": " +
           (other_dir / file).string() + ": interface 1000, this program needs 1\n";
  };
  EXPECT_EQ(refused.err, refusal("image decoders", "libvesk_image_codecs.so") +
                             "warning: pdf reader unavailable: cannot start " +
                             (other_dir / kPdfReaderFile).string() +
                             ": interface 1000, this program needs 1\n");
}

}  // namespace program_modules_test
}  // namespace vesk::e2e
