/*
 * Pins the exact text format_taxonomy_listing returns, once for the built-in taxonomy and twice
 * for small ones built by hand. The comparisons take in the padding, the row order, the rounding
 * and the final newline, so any change to the layout must be made in the expected strings too. The
 * tests share no state.
 */
#include "cli/taxonomy_cmd.h"

#include <gtest/gtest.h>

#include <string>

#include "taxonomy/taxonomy.h"

namespace vesk {
namespace taxonomy_cmd_test {

// Tied to the built-in data as well as to the layout: a new category, another threshold or one
// more prompt changes this text. The number after the multiplication sign is a count of prompts or
// examples, and the first line counts the 24 rows below the header.
TEST(TaxonomyListing, BuiltInGolden) {
  // The tag bank is a single output line split over three literals, so the first two must keep
  // their trailing space.
  const std::string expected =
      "taxonomy v1.2 (24 categories)\n"
      "category         modality threshold  kelvo_tags           detector\n"
      "api_key          text          0.35  secret               rules\n"
      "secret_other     text          0.35  secret               rules\n"
      "url              text          0.50  url                  rules\n"
      "tracking_number  text          0.50  tracking             rules\n"
      "otp_code         text          0.50  otp                  rules\n"
      "address          text          0.40  address              head\u00d75\n"
      "todo_list        text          0.40  todo,note            head\u00d74\n"
      "email_body       text          0.40  mail                 head\u00d75\n"
      "chat_message     text          0.40  chat                 head\u00d77\n"
      "code             text          0.40  code                 head\u00d77\n"
      "log_line         text          0.55  log                  head\u00d76\n"
      "note_prose       text          0.35  note                 head\u00d78\n"
      "structured_data  text          0.40  data                 head\u00d77\n"
      "screenshot       image         0.40  screenshot           clip\u00d75\n"
      "photo            image         0.40  photo                clip\u00d76\n"
      "document_scan    image         0.40  scan                 clip\u00d73\n"
      "receipt          image         0.40  receipt              clip\u00d73\n"
      "diagram          image         0.40  diagram              clip\u00d74\n"
      "meme             image         0.40  meme                 clip\u00d72\n"
      "file_pdf         file          0.30  file                 rules\n"
      "file_office      file          0.30  file                 rules\n"
      "file_archive     file          0.30  file,archive         rules\n"
      "file_binary      file          0.20  file                 rules\n"
      "unsorted         any           0.00                       rules\n"
      "label: pii_present      kelvo_tags=\n"
      "image content tags (threshold 0.60): people, animal, food, nature, city, vehicle, "
      "whiteboard, qrcode, chart, product, handwriting, id-document, map, art, plant, logo, "
      "sign, device, medical, book\n";
  EXPECT_EQ(format_taxonomy_listing(builtin_taxonomy()), expected);
}

// A custom taxonomy without a tag bank: the listing ends after the last label. Covers padding by
// characters (a non-ASCII id and tag), ids and tag lists longer than their column, a category with
// both prompts and example texts (the image head wins), ties in the two-decimal rounding, and
// labels with several tags.
TEST(TaxonomyListing, CustomGolden) {
  Taxonomy t;
  t.version = "7-beta";
  // The id has 13 characters but 14 bytes in UTF-8, so four spaces fill its 16 columns and the
  // separator; padding by bytes would give three. 0.125 is exact in binary, a true tie, and prints
  // as 0.12.
  Category a{"caf\u00e9_receipts", Modality::Image, 0.125f, {"re\u00e7u", "caf\u00e9"}, {"p1", "p2"}, {"x"}};
  // At 23 characters the id overruns its 16 columns: it is not cut, one space still follows, and
  // the rest of the row shifts right.
  Category b{"a_very_long_category_id", Modality::Text, 0.5f,
             {"alpha", "beta", "gamma", "delta", "epsilon"}, {}, {"e1", "e2", "e3"}};
  // With neither prompts nor examples the detector is "rules", and an empty tag list still fills
  // its column with spaces.
  Category c{"misc", Modality::Any, 1.0f, {}, {}, {}};
  // The other tie: 0.875 goes up to 0.88 where 0.125 went down, so ties go to the even digit.
  Category d{"bin", Modality::File, 0.875f, {"file"}, {}, {}};
  // Rows are expected in this order, not sorted by id.
  t.categories = {a, b, c, d};
  t.labels = {{"pii_present", {}}, {"flagged", {"review", "hold"}}};

  const std::string expected =
      "taxonomy v7-beta (4 categories)\n"
      "category         modality threshold  kelvo_tags           detector\n"
      "caf\u00e9_receipts    image         0.12  re\u00e7u,caf\u00e9            clip\u00d72\n"
      "a_very_long_category_id text          0.50  alpha,beta,gamma,delta,epsilon head\u00d73\n"
      "misc             any           1.00                       rules\n"
      "bin              file          0.88  file                 rules\n"
      "label: pii_present      kelvo_tags=\n"
      "label: flagged          kelvo_tags=review,hold\n";
  EXPECT_EQ(format_taxonomy_listing(t), expected);
}

// With no categories the column header is still printed, and an empty tag list leaves the space
// after the colon.
TEST(TaxonomyListing, EmptyTaxonomyWithTagBank) {
  Taxonomy t;
  t.version = "0";
  // Only the 0.5 shows in the listing, as the threshold; the 10.0 does not appear.
  t.image_tags = ImageTagBank{0.5f, 10.0f, {}, {}};
  EXPECT_EQ(format_taxonomy_listing(t),
            "taxonomy v0 (0 categories)\n"
            "category         modality threshold  kelvo_tags           detector\n"
            "image content tags (threshold 0.50): \n");
}

}  // namespace taxonomy_cmd_test
}  // namespace vesk
