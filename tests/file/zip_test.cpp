/*
 * Checks ZipArchive against fixture files and against archives that build_zip makes in memory. The
 * tests open a byte buffer, which yields an archive or an error, and then list members or read
 * them by index or by name. Damage is made by patching bytes at fixed distances from the central
 * header's signature, so those tests depend on the field order build_zip writes. The last test
 * damages one small archive at each byte position and checks bounds and contents instead of exact
 * messages.
 */
#include "file/zip.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "file/file_test_support.h"
#include "file/zip_builder.h"

namespace vesk {
namespace zip_test {

using filetest::build_zip;
using filetest::read_fixture;
using filetest::ZipMember;

std::vector<std::string> names_of(const ZipArchive& zip) {
  std::vector<std::string> out;
  for (auto n : zip.names()) out.emplace_back(n);
  return out;
}

// `index` counts in central directory order, so in cd_order.zip index 0 is c.txt, although its
// data is stored last. A reader that walked the local headers would return a.txt there.
TEST(ZipArchive, ListsAndReadsFixturesInCentralDirectoryOrder) {
  struct Case {
    const char* file;
    std::vector<std::string> names;
    size_t index;
    std::string content;
  };
  const Case cases[] = {
      {"files/plain.zip", {"notes/readme.txt", "notes/data.bin", "empty.txt"}, 0, "hello zip\n"},
      {"files/plain.zip", {"notes/readme.txt", "notes/data.bin", "empty.txt"}, 2, ""},
      // Local headers are stored a, b, c; the central directory says c, a, b.
      {"files/cd_order.zip", {"c.txt", "a.txt", "b.txt"}, 0, "third"},
      {"files/cd_order.zip", {"c.txt", "a.txt", "b.txt"}, 2, "second"},
      {"files/zip64.zip", {"big/one.txt", "big/two.txt"}, 0, "zip64 entry one\n"},
      {"files/zip64.zip", {"big/one.txt", "big/two.txt"}, 1, "zip64 entry two\n"},
      {"files/sfx_prefix.zip", {"inside.txt"}, 0, "after a stub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string bytes = read_fixture(c.file);
    auto zip = ZipArchive::open(bytes);
    // Must stop the test on failure, because the lines below dereference `zip`.
    ASSERT_TRUE(zip) << zip.error();
    EXPECT_EQ(names_of(*zip), c.names);
    auto content = zip->read_text(c.index);
    ASSERT_TRUE(content) << content.error();
    EXPECT_EQ(*content, c.content);
    // Reading by name has to reach the same member as reading by index; the names within each
    // fixture are distinct.
    auto by_name = zip->read(c.names[c.index]);
    ASSERT_TRUE(by_name);
    EXPECT_EQ(*by_name, c.content);
  }
}

TEST(ZipArchive, DecompressesEveryMethod) {
  std::string text;
  // The accented letters are two-byte UTF-8 sequences, so read_text has to accept multi-byte text
  // as well as ASCII. 2000 numbered lines give the compressors repetitive but not constant input.
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " \xc3\xa9t\xc3\xa9\n";
  for (bool zip64 : {false, true}) {
    // Ids 93 and 20 take the same Zstandard branch in zip_compress, so the last two members differ
    // in the declared id and not in their payload.
    std::string bytes = build_zip({{"stored", text, 0}, {"deflate", text, 8}, {"bzip2", text, 12},
                                   {"zstd", text, 93}, {"zstd-old-id", text, 20}},
                                  zip64);
    auto zip = ZipArchive::open(bytes);
    ASSERT_TRUE(zip) << zip.error();
    ASSERT_EQ(zip->size(), 5u);
    for (size_t i = 0; i < zip->size(); ++i) {
      auto content = zip->read_text(i);
      ASSERT_TRUE(content) << zip->entry(i).name << ": " << content.error();
      EXPECT_EQ(*content, text) << zip->entry(i).name;
    }
  }
}

TEST(ZipArchive, RejectsDamageWithAMessage) {
  std::string good = build_zip({{"a.txt", "hello hello hello", 8}});
  std::string lzma = build_zip({{"a.txt", "x", 14}});
  std::string encrypted = good;
  // The signature takes 4 bytes and the two version fields 2 each, which puts the flags at offset
  // 8. The local header keeps its clear flag, so the central copy alone must make the read fail.
  encrypted[good.find("PK\x01\x02") + 8] |= 1;  // the central record's encryption flag
  std::string bad_crc = good;
  // Flags, method and the time and date fields fill offsets 8 to 15, so this is the lowest byte of
  // the stored CRC. The payload still inflates correctly and the mismatch shows up in the checksum
  // comparison.
  bad_crc[good.find("PK\x01\x02") + 16] ^= 0x55;
  std::string cut_stream = build_zip({{"a.txt", std::string(5000, 'q') + "tail", 8}});
  {
    // Shorten the member's compressed size in the central directory: the stream ends early.
    size_t at = cut_stream.find("PK\x01\x02") + 20;
    // The size is little-endian and the real one fits in 16 bits, so its upper two bytes are
    // already zero and these two writes make it exactly 3.
    cut_stream[at] = 3;
    cut_stream[at + 1] = 0;
  }
  // In UTF-8 the byte 0xE9 opens a three-byte sequence, but the data ends there. The member is
  // stored intact, so its size and CRC match and the text check is what fails.
  std::string latin1 = build_zip({{"a.txt", "caf\xe9", 0}});

  struct Case {
    const char* what;
    std::string bytes;
    bool opens;
    std::string error;  // of open, else of read_text(0)
  };
  // An archive that opens with an empty `error` is checked for opening alone; the test after this
  // one covers the entries of entry_outside.zip.
  const Case cases[] = {
      {"empty", "", false, "zip: end of central directory not found"},
      {"text", "just some text, not an archive at all", false, "zip: end of central directory not found"},
      {"directory outside", read_fixture("files/cd_outside.zip"), false, "zip: central directory lies outside the archive"},
      {"truncated", read_fixture("files/truncated.zip"), false, "zip: end of central directory not found"},
      {"entry outside", read_fixture("files/entry_outside.zip"), true, ""},
      {"unsupported method", lzma, true, "zip: entry 0: unsupported compression method 14"},
      {"encrypted", encrypted, true, "zip: entry 0: encrypted"},
      {"crc", bad_crc, true, "zip: entry 0: CRC mismatch"},
      {"cut stream", cut_stream, true, "zip: entry 0: compressed data is truncated"},
      {"not utf-8", latin1, true, "zip: entry 0: not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto zip = ZipArchive::open(c.bytes);
    // The message asks for error() on failure only, since a successful result holds no error.
    ASSERT_EQ(bool(zip), c.opens) << (zip ? "" : zip.error());
    if (!c.opens) {
      EXPECT_EQ(zip.error(), c.error);
    } else if (!c.error.empty()) {
      auto text = zip->read_text(0);
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error(), c.error);
    }
  }
}

TEST(ZipArchive, EntryPointingOutsideFailsToOpenButOthersWork) {
  std::string bytes = read_fixture("files/entry_outside.zip");
  auto zip = ZipArchive::open(bytes);
  ASSERT_TRUE(zip);
  ASSERT_EQ(zip->size(), 2u);
  // A bad offset is reported when its own entry is opened, so entry 0 stays usable beside the
  // broken entry 1.
  EXPECT_TRUE(zip->open_entry(0));
  auto bad = zip->open_entry(1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "zip: entry 1: local header not found");
  EXPECT_FALSE(zip->read("word/document.xml"));
  EXPECT_EQ(*zip->read("xl/workbook.xml"), "<workbook/>");
  EXPECT_FALSE(zip->read("missing"));
  // With two entries, index 2 is one past the end and must give a failed result.
  EXPECT_FALSE(zip->open_entry(2));
}

TEST(ZipArchive, MembersAreCutAtTheLimit) {
  // The bomb's document expands to 80 MiB; reading stops at 64 MiB without error.
  std::string bytes = read_fixture("files/bomb.docx");
  auto zip = ZipArchive::open(bytes);
  ASSERT_TRUE(zip);
  auto content = zip->read_content(*zip->find("word/document.xml"));
  ASSERT_TRUE(content) << content.error();
  EXPECT_TRUE(content->cut);
  EXPECT_EQ(content->bytes.size(), kZipMaxMemberBytes);

  // A cut inside a character drops that character from the text, for every method.
  for (uint16_t method : {0, 8, 12, 93}) {
    // The bytes are a, b, C3, A9, c, d. The literal is split because `c` and `d` are hex digits
    // and would otherwise extend the \xa9 escape.
    std::string small = build_zip({{"t", "ab\xc3\xa9" "cd", method}});
    auto z = ZipArchive::open(small);
    ASSERT_TRUE(z);
    // A limit of 3 ends between C3 and A9, so read_text drops the half character while read below
    // keeps its first byte. A limit of 4 ends after the whole character.
    EXPECT_EQ(*z->read_text(0, 3), "ab") << method;
    EXPECT_EQ(*z->read_text(0, 4), "ab\xc3\xa9") << method;
    EXPECT_EQ(*z->read(0, 3), "ab\xc3") << method;
  }
}

TEST(ZipArchive, ConsidersOnlyTheFirstTenThousandEntries) {
  std::vector<ZipMember> members;
  for (int i = 0; i < 10005; ++i) members.push_back({"f" + std::to_string(i), "", 0});
  // The Zip64 form leaves 0xFFFF in the plain end record, so the real count of 10005 has to come
  // from the Zip64 record.
  std::string bytes = build_zip(members, /*zip64=*/true);
  auto zip = ZipArchive::open(bytes);
  ASSERT_TRUE(zip) << zip.error();
  EXPECT_EQ(zip->size(), kZipMaxEntries);
  EXPECT_EQ(zip->entry(9999).name, "f9999");
  // The archive does contain f10000, but it is the first entry past the limit, so a lookup by name
  // must not find it either.
  EXPECT_FALSE(zip->find("f10000"));
}

// Every answer about a damaged archive is an error, or a listing of no more entries than it had
// whose members open inside the buffer or not at all and read back as one of the stored
// contents (the size and CRC-32 checks hold) or as an error.
TEST(ZipArchive, EveryTruncationOrByteFlipAnswersWithinBounds) {
  const std::string doc(300, 'w');
  // Deflate, Zstandard and the Zip64 records together put headers, extra fields, both end records
  // and two kinds of payload in the path of the byte flips.
  const std::string bytes =
      build_zip({{"word/document.xml", doc, 8}, {"b", "bee", 93}}, /*zip64=*/true);
  // Accepts failure at open, at open_entry or at read, because a changed byte may hit a field the
  // reader does not need. What it does not accept is an empty message, an extra entry or altered
  // contents.
  const auto check = [&](std::string_view damaged, const std::string& what) {
    SCOPED_TRACE(what);
    auto zip = ZipArchive::open(damaged);
    if (!zip) {
      EXPECT_FALSE(zip.error().empty());
      return;
    }
    ASSERT_LE(zip->size(), 2u);
    for (size_t i = 0; i < zip->size(); ++i) {
      // The listing keeps the recorded offsets; opening checks them.
      const ZipEntry& e = zip->entry(i);
      if (auto opened = zip->open_entry(i)) {
        // The local header also lies between the offset and the data, so this is a looser bound
        // than the true end of the member.
        EXPECT_LE(e.local_header_offset + e.compressed_size, damaged.size()) << i;
      }
      if (auto content = zip->read(i)) {
        EXPECT_TRUE(*content == doc || *content == "bee") << i << ": " << content->size() << " bytes";
      } else {
        EXPECT_FALSE(content.error().empty()) << i;
      }
    }
  };
  // The central directory ends the archive: no shorter prefix is one.
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(ZipArchive::open(std::string_view(bytes).substr(0, n))) << n;
    check(bytes.substr(0, n), "cut at " + std::to_string(n));
  }
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string flipped = bytes;
    // XOR with a nonzero constant changes the byte whatever its value, so no round tests the
    // undamaged archive.
    flipped[at] = static_cast<char>(flipped[at] ^ 0xA5);
    check(flipped, "flipped at " + std::to_string(at));
  }
}

}  // namespace zip_test
}  // namespace vesk
