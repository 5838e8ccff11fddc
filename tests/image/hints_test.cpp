/*
 * Checks how compute_image_hints turns a picture's bytes, size and MIME type into one vote for
 * "photo" or "screenshot". One table passes no bytes, so only size and type can decide the vote;
 * another reads fixture files and checks that camera EXIF outranks both. A last test pins down the
 * is_screen_dimension list on its own. The cases share no state, and each table row runs through
 * the same loop of checks.
 */
#include "image/hints.h"

#include <gtest/gtest.h>

#include "image/image_test_support.h"

namespace vesk {
namespace hints_test {

using test_support::read_image_fixture;

// Fixes the stage at AImage, so table rows state only category, signal and score.
Vote vote(const char* category, const char* signal, float score) {
  return make_vote(category, signal, score, Stage::AImage);
}

// Rows sit on both sides of each limit. For the 16/9 ratio, 2 % below 1.7778 is 1.74222, so
// 1742/1000 falls outside and 1743/1000 inside.
TEST(ImageHints, SizeRulesForPngsWithoutCameraTags) {
  struct Case {
    uint32_t w, h;
    const char* mime;
    Vote want;
  } cases[] = {
      {1920, 1080, "image/png", vote("screenshot", "no_exif+screen_dims", 0.7f)},
      {1080, 1920, "image/png", vote("screenshot", "no_exif+screen_dims", 0.7f)},
      {1000, 1000, "image/png", vote("screenshot", "png_no_exif", 0.55f)},
      {500, 800, "image/png", vote("screenshot", "no_exif+screen_dims", 0.7f)},   // 8/5
      {470, 1920, "image/png", vote("screenshot", "png_no_exif", 0.55f)},         // floor first
      {480, 1920, "image/png", vote("screenshot", "no_exif+screen_dims", 0.7f)},  // exactly 480
      {479, 479, "image/png", vote("screenshot", "png_no_exif", 0.55f)},
      {1170, 2532, "image/png", vote("screenshot", "no_exif+screen_dims", 0.7f)},
      // 10/7 lies between 4/3 and 3/2, more than 2 % from both.
      {1000, 700, "image/png", vote("screenshot", "png_no_exif", 0.55f)},
      // Ratio 1.7422 is 2.0 % below 16/9: just outside the tolerance; neither side listed.
      {1000, 1742, "image/png", vote("screenshot", "png_no_exif", 0.55f)},
      // 1.7423 is within 2 % of 16/9.
      {1000, 1743, "image/png", vote("screenshot", "no_exif+screen_dims", 0.7f)},
      // Only the shorter side is a screen dimension.
      {1366, 5000, "image/png", vote("screenshot", "no_exif+screen_dims", 0.7f)},
      // Letter case matters; other types and no type vote photo.
      {1920, 1080, "image/PNG", vote("photo", "jpeg_no_exif", 0.5f)},
      {1920, 1080, "image/jpeg", vote("photo", "jpeg_no_exif", 0.5f)},
      {1920, 1080, "image/gif", vote("photo", "jpeg_no_exif", 0.5f)},
      {1920, 1080, "image/webp", vote("photo", "jpeg_no_exif", 0.5f)},
      {1920, 1080, nullptr, vote("photo", "jpeg_no_exif", 0.5f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + (c.mime ? c.mime : "none"));
    std::optional<std::string_view> mime;
    // A null type must stay an empty optional, because a string_view cannot be built from a null
    // pointer.
    if (c.mime) mime = c.mime;
    ImageHints h = compute_image_hints({}, c.w, c.h, mime);
    // Stops the test here if the count is wrong, since votes[0] must exist for the next check.
    ASSERT_EQ(h.votes.size(), 1u);
    EXPECT_EQ(h.votes[0], c.want);
    EXPECT_FALSE(h.camera_exif);
    EXPECT_EQ(h.width, c.w);
    EXPECT_EQ(h.height, c.h);
    EXPECT_EQ(h.mime.has_value(), c.mime != nullptr);
    if (c.mime) {
      EXPECT_EQ(*h.mime, c.mime);
    }
  }
}

TEST(ImageHints, CameraTagsWinWhateverTheType) {
  struct Case {
    const char* file;
    const char* mime;
    bool camera;
  } cases[] = {
      {"photo_camera_exif.jpg", "image/jpeg", true},
      {"camera_exif.png", "image/png", true},
      {"camera_exif.webp", "image/webp", true},
      {"camera_make.tif", "image/tiff", true},
      {"photo_plain.jpg", "image/jpeg", false},
      {"software_exif.png", "image/png", false},  // EXIF without any camera field
      {"screenshot_1920x1080.png", "image/png", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Every file is passed as 1920 x 1080 whatever its real size. For camera_exif.png that would
    // otherwise vote screenshot at 0.7, so the photo vote shows that the tags win.
    ImageHints h = compute_image_hints(read_image_fixture(c.file), 1920, 1080, c.mime);
    EXPECT_EQ(h.camera_exif, c.camera);
    ASSERT_EQ(h.votes.size(), 1u);
    if (c.camera) EXPECT_EQ(h.votes[0], vote("photo", "exif_camera_tags", 0.75f));
    else EXPECT_NE(h.votes[0].signal, "exif_camera_tags");
  }
  // Unreadable bytes are simply no camera tags.
  std::vector<uint8_t> junk = {0xff, 0xd8, 0xff, 0xe1, 0xff, 0xff, 'E'};
  // The APP1 segment declares 65535 bytes but only one follows its length field.
  EXPECT_FALSE(compute_image_hints(junk, 10, 10, "image/jpeg").camera_exif);
}

TEST(ImageHints, ScreenDimensions) {
  int count = 0;
  // Each true adds 1, so a side added or dropped up to 5000 changes the total.
  for (uint32_t side = 0; side <= 5000; ++side) count += is_screen_dimension(side);
  EXPECT_EQ(count, 26);
  for (uint32_t side : {720u, 1366u, 3840u}) EXPECT_TRUE(is_screen_dimension(side));
  // 719 and 721 flank the listed 720, so a side must match exactly.
  for (uint32_t side : {0u, 719u, 721u, 2532u, 4096u, 0xffffffffu}) EXPECT_FALSE(is_screen_dimension(side));
}

}  // namespace hints_test
}  // namespace vesk
