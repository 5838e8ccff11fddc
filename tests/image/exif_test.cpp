#include "image/exif.h"

#include <gtest/gtest.h>

#include "image_test_support.h"

namespace vesk::image {
namespace exif_test {

using vesk::test_support::read_image_fixture;

// Builds TIFF-structured EXIF blocks: IFD0 (with an optional Exif sub-directory) and an optional
// IFD1; values longer than four bytes go to a data area after the directories.
struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::string value;  // raw bytes in the block's byte order
};

class BlockBuilder {
 public:
  explicit BlockBuilder(bool big_endian = false) : be_(big_endian) {}
  std::vector<Entry> ifd0, exif, ifd1;

  std::string u16(uint16_t v) const {
    return be_ ? std::string{char(v >> 8), char(v)} : std::string{char(v), char(v >> 8)};
  }
  std::string u32(uint32_t v) const {
    return be_ ? std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}
               : std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  }
  static Entry ascii(uint16_t tag, const std::string& s) {
    return {tag, 2, uint32_t(s.size() + 1), s + '\0'};
  }

  std::string build() const {
    size_t size0 = 2 + 12 * (ifd0.size() + (exif.empty() ? 0 : 1)) + 4;
    size_t size_exif = exif.empty() ? 0 : 2 + 12 * exif.size() + 4;
    size_t size1 = ifd1.empty() ? 0 : 2 + 12 * ifd1.size() + 4;
    size_t at0 = 8, at_exif = at0 + size0, at1 = at_exif + size_exif, data_at = at1 + size1;
    std::string data;
    auto dir = [&](std::vector<Entry> entries, uint32_t next, bool with_exif_pointer) {
      if (with_exif_pointer) entries.push_back({0x8769, 4, 1, u32(uint32_t(at_exif))});
      std::string out = u16(uint16_t(entries.size()));
      for (const Entry& e : entries) {
        out += u16(e.tag) + u16(e.type) + u32(e.count);
        if (e.value.size() <= 4) {
          out += e.value + std::string(4 - e.value.size(), '\0');
        } else {
          out += u32(uint32_t(data_at + data.size()));
          data += e.value;
        }
      }
      return out + u32(next);
    };
    std::string out = be_ ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    out += u32(8);
    out += dir(ifd0, ifd1.empty() ? 0 : uint32_t(at1), !exif.empty());
    if (!exif.empty()) out += dir(exif, 0, false);
    if (!ifd1.empty()) out += dir(ifd1, 0, false);
    return out + data;
  }

 private:
  bool be_;
};

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string jpeg_with_app1(const std::string& block) {
  std::string seg = "Exif" + std::string(2, '\0') + block;
  size_t len = seg.size() + 2;
  return std::string("\xff\xd8\xff\xe1", 4) + char(len >> 8) + char(len & 0xff) + seg +
         std::string("\xff\xd9", 2);
}

TEST(Exif, ReadsCameraFieldsFromRealFiles) {
  for (const char* name : {"photo_camera_exif.jpg", "camera_exif.png", "camera_exif.webp"}) {
    SCOPED_TRACE(name);
    auto data = read_exif(read_image_fixture(name));
    ASSERT_TRUE(data) << data.error();
    const Field* make = data->find(Context::Tiff, kTagMake);
    ASSERT_NE(make, nullptr);
    EXPECT_EQ(make->text(), "Canon");
    ASSERT_NE(data->find(Context::Tiff, kTagModel), nullptr);
    EXPECT_EQ(data->find(Context::Tiff, kTagModel)->text(), "Canon EOS 5D");
    ASSERT_NE(data->find(Context::Exif, kTagDateTimeOriginal), nullptr);
    EXPECT_EQ(data->find(Context::Exif, kTagDateTimeOriginal)->text(), "2024:05:01 10:00:00");
    const Field* f = data->find(Context::Exif, kTagFNumber);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, 5);
    EXPECT_EQ(f->value.size(), 8u);
    // Context matters: DateTimeOriginal is not an IFD0 field.
    EXPECT_EQ(data->find(Context::Tiff, kTagDateTimeOriginal), nullptr);
  }
  auto tiff = read_exif(read_image_fixture("camera_make.tif"));
  ASSERT_TRUE(tiff) << tiff.error();
  EXPECT_EQ(tiff->find(Context::Tiff, kTagMake)->text(), "Nikon");
}

TEST(Exif, FilesWithoutABlock) {
  for (const char* name : {"photo_plain.jpg", "ref.png", "lossy.webp", "ref.bmp"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(read_exif(read_image_fixture(name)));
  }
  EXPECT_FALSE(read_exif({}));
}

TEST(Exif, BothByteOrdersAndBothDirectories) {
  for (bool big : {false, true}) {
    BlockBuilder b(big);
    b.ifd0 = {BlockBuilder::ascii(kTagModel, "X100")};
    b.exif = {BlockBuilder::ascii(kTagDateTimeOriginal, "2020:01:01 00:00:00")};
    b.ifd1 = {BlockBuilder::ascii(kTagMake, "Thumb")};
    auto data = read_exif(bytes(jpeg_with_app1(b.build())));
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(data->little_endian, !big);
    EXPECT_EQ(data->find(Context::Tiff, kTagModel)->text(), "X100");
    EXPECT_EQ(data->find(Context::Exif, kTagDateTimeOriginal)->text(), "2020:01:01 00:00:00");
    EXPECT_EQ(data->find(Context::Tiff, kTagMake), nullptr);  // only on the thumbnail
    ASSERT_NE(data->find(Context::Tiff, kTagMake, 1), nullptr);
  }
}

TEST(Exif, MalformedBlocksAreErrors) {
  auto fails = [](const std::string& block, const char* why) {
    auto data = parse_exif_block(bytes(block));
    EXPECT_FALSE(data) << why;
  };
  BlockBuilder good;
  good.ifd0 = {BlockBuilder::ascii(kTagMake, "Canon")};
  std::string block = good.build();
  ASSERT_TRUE(parse_exif_block(bytes(block)));

  fails("II*", "short header");
  fails(std::string("XX*\0\x08\0\0\0", 8), "bad byte order mark");
  fails(block.substr(0, 12), "truncated directory");
  fails(block.substr(0, block.size() - 3), "value outside the block");

  // A value offset pointing past the end, with a valid Make before it: the whole read fails.
  BlockBuilder lying;
  lying.ifd0 = {BlockBuilder::ascii(kTagMake, "Canon"), {0x010E, 2, 100, std::string(100, 'x')}};
  std::string l = lying.build();
  fails(l.substr(0, l.size() - 50), "field value beyond the block");

  // A huge count: the size computation must not wrap or allocate.
  BlockBuilder huge;
  huge.ifd0 = {{0x010E, 5, 0xffffffffu, std::string(4, '\0')}};
  fails(huge.build(), "huge count");

  // The directory chain loops back to itself: bounded, then refused.
  std::string loop = good.build();
  size_t next_at = 8 + 2 + 12;
  loop.replace(next_at, 4, std::string("\x08\0\0\0", 4));
  fails(loop, "IFD loop");

  // An Exif pointer outside the block, or of the wrong type.
  BlockBuilder ptr;
  ptr.ifd0 = {{0x8769, 4, 1, std::string("\xff\xff\0\0", 4)}};
  fails(ptr.build(), "pointer out of range");
  ptr.ifd0 = {{0x8769, 2, 1, std::string("\x08\0\0\0", 4)}};
  fails(ptr.build(), "pointer of type ASCII");
}

TEST(Exif, SelfReferencesEndQuickly) {
  // Every IFD0 entry points the Exif directory back at IFD0 itself: the pointer is followed, but
  // sub-directories never recurse, and the work stays proportional to the block.
  BlockBuilder b;
  for (int i = 0; i < 2000; ++i) b.ifd0.push_back({0x8769, 4, 1, std::string("\x08\0\0\0", 4)});
  auto data = parse_exif_block(bytes(b.build()));
  // Either outcome is fine; it must simply return.
  if (data) {
    EXPECT_LE(data->fields.size(), size_t(1) << 16);
  }
}

TEST(Exif, ContainerLies) {
  BlockBuilder b;
  b.ifd0 = {BlockBuilder::ascii(kTagMake, "Canon")};
  std::string jpeg = jpeg_with_app1(b.build());
  // APP1 length running past the end of the file.
  std::string cut = jpeg.substr(0, jpeg.size() - 8);
  EXPECT_FALSE(read_exif(bytes(cut)));
  // The scan starts before any APP1.
  EXPECT_FALSE(read_exif(bytes(std::string("\xff\xd8\xff\xda\x00\x02", 6) + jpeg.substr(2))));
  // PNG chunk length beyond the file; WebP chunk length beyond the file.
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\x7f\xff\xff\xff", 4) + "eXIf";
  EXPECT_FALSE(read_exif(bytes(png)));
  std::string webp = "RIFF" + std::string("\x20\0\0\0", 4) + "WEBP" + "EXIF" + std::string("\xff\xff\xff\x7f", 4);
  EXPECT_FALSE(read_exif(bytes(webp)));
  // A PNG eXIf chunk with and without the "Exif\0\0" prefix both read.
  for (std::string prefix : {std::string(), std::string("Exif\0\0", 6)}) {
    std::string body = prefix + b.build();
    std::string len{char(body.size() >> 24), char(body.size() >> 16), char(body.size() >> 8), char(body.size())};
    std::string file = std::string("\x89PNG\r\n\x1a\n", 8) + len + "eXIf" + body + "CRC!";
    auto data = read_exif(bytes(file));
    ASSERT_TRUE(data) << data.error();
    EXPECT_NE(data->find(Context::Tiff, kTagMake), nullptr);
  }
}

}  // namespace exif_test
}  // namespace vesk::image
