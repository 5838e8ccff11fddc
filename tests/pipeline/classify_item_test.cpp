// classify_item in memory: which road each item takes, and how the record is put together from
// what the road left behind. The pipeline is loaded without learned stages from a fresh cache
// directory, so only the deterministic stages and the built-in taxonomy speak.
#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash.h"
#include "cli/e2e_test_support.h"
#include "image/image.h"
#include "pipeline/pipeline.h"
#include "pipeline/pipeline_test_support.h"

namespace vesk {
namespace classify_item_test {

using e2e::TempDir;

using test_support::kAccessKeyId;
using test_support::kMaskedKey;

Pipeline load_without_learned_stages(const std::filesystem::path& cache_dir) {
  PipelineOptions options;
  options.cache_dir = cache_dir;
  options.ml = false;
  return load_pipeline(options);
}

// The record without its clock readings, for comparing two runs.
ClassificationRecord settled(ClassificationRecord r) {
  r.created_at.clear();
  r.timing_ms = {};
  return r;
}

std::string grey_png() {
  Image grey(64, 64);
  std::fill(grey.u8().begin(), grey.u8().end(), uint8_t{128});
  Result<std::vector<uint8_t>> png = encode_png(grey);
  EXPECT_TRUE(png.has_value());
  return png ? std::string(png->begin(), png->end()) : std::string();
}

std::string empty_zip() {
  std::string zip("PK\x05\x06", 4);  // end of central directory, no entries
  zip.append(18, '\0');
  return zip;
}

const std::string kHtmlWithKey = "<!DOCTYPE html><html><body><p>deploy notes</p>\n<p>aws " +
                                 std::string(kAccessKeyId) + "</p></body></html>";

class ClassifyItem : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempDir;
    pipeline_ = new Pipeline(load_without_learned_stages(home_->path()));
  }
  static void TearDownTestSuite() {
    delete pipeline_;
    delete home_;
  }
  static const Pipeline& pipeline() { return *pipeline_; }

  // An item of the given kind, or, without one, of the kind its bytes sniff as.
  static ClassificationRecord classify(std::string bytes, std::optional<SourceKind> kind,
                                       bool label = false) {
    ItemOptions options;
    options.label = label;
    if (!kind) return classify_bytes(pipeline(), std::move(bytes), std::nullopt, options);
    return classify_item(pipeline(), ItemInput{std::move(bytes), *kind}, options);
  }

 private:
  static inline TempDir* home_ = nullptr;
  static inline Pipeline* pipeline_ = nullptr;
};

TEST_F(ClassifyItem, LoadsWithoutLearnedStagesOrWarnings) {
  EXPECT_EQ(pipeline().text_head, nullptr);
  EXPECT_EQ(pipeline().image_head, nullptr);
  EXPECT_EQ(pipeline().ocr_engine, nullptr);
  EXPECT_EQ(pipeline().labeler, nullptr);
  EXPECT_TRUE(pipeline().warnings.empty());
}

// Each item takes the road its kind (or, without a kind, its sniffed type) calls for; the mime
// type, the first provenance signal, the preview and the extracted text show which one it took.
TEST_F(ClassifyItem, RoutesEachItemByKindAndContent) {
  const std::string png = grey_png();
  const std::string pdf_with_text =
      vesk::test_support::read_whole_file(e2e::data_path("files/text.pdf"));
  ASSERT_FALSE(pdf_with_text.empty());
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<SourceKind> kind;  // none: image when it sniffs as one, file otherwise
    SourceKind source_kind;
    std::optional<std::string> mime;
    std::string first_signal;
    std::string preview;
    std::optional<std::string> extracted_text;
  };
  const Case cases[] = {
      // The text road: the item's own text.
      {"text item", "hello world", SourceKind::String, SourceKind::String, "text/plain", "no_votes",
       "hello world", std::nullopt},
      {"image bytes sent as text", png, SourceKind::String, SourceKind::String, "text/plain",
       "no_votes", "\xEF\xBF\xBDPNG", std::nullopt},
      // The file road: sniffed, text extracted where there is some, else the kind vote.
      {"plain text file", "plain notes\nsecond line\n", std::nullopt, SourceKind::File,
       "text/plain", "no_votes", "plain notes", std::nullopt},
      {"html file",
       "<html><body><h1>Weekly notes</h1>\n<p>The team met on Tuesday.</p></body></html>",
       std::nullopt, SourceKind::File, "text/html", "no_votes", "Weekly notes",
       "Weekly notes\nThe team met on Tuesday."},
      {"html file with a byte-order mark",
       "\xEF\xBB\xBF<!DOCTYPE html><html><body><p>Weekly notes</p></body></html>", std::nullopt,
       SourceKind::File, "text/html", "no_votes", "Weekly notes", "Weekly notes"},
      {"html file without text", "<html><body></body></html>", std::nullopt, SourceKind::File,
       "text/html", "format:xml", "<html><body></body></html>", std::nullopt},
      {"pdf with text", pdf_with_text, std::nullopt, SourceKind::File, "application/pdf",
       "magic:pdf:fallback", "Quarterly report for the board",
       "Quarterly report for the board\nRevenue grew by 12 percent in 2024."},
      {"pdf without text", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n", std::nullopt,
       SourceKind::File, "application/pdf", "magic:pdf", "", std::nullopt},
      {"zip", empty_zip(), std::nullopt, SourceKind::File, "application/zip", "magic:archive", "",
       std::nullopt},
      {"unknown binary", std::string("\x00\x01\x02\xff\xfe binary", 13), std::nullopt,
       SourceKind::File, std::nullopt, "magic:unknown_binary", "", std::nullopt},
      {"text bytes sent as file", "hello world", SourceKind::File, SourceKind::File, "text/plain",
       "no_votes", "hello world", std::nullopt},
      // The image road: decoded, or one vote saying it did not decode.
      {"image sniffed", png, std::nullopt, SourceKind::Image, "image/png", "png_no_exif", "",
       std::nullopt},
      {"image sent as image", png, SourceKind::Image, SourceKind::Image, "image/png",
       "png_no_exif", "", std::nullopt},
      {"image sent as file", png, SourceKind::File, SourceKind::File, "image/png", "png_no_exif",
       "", std::nullopt},
      {"text sent as image", "hello world", SourceKind::Image, SourceKind::Image, std::nullopt,
       "image_decode_failed", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClassificationRecord r = classify(c.bytes, c.kind);
    EXPECT_EQ(r.source_kind, c.source_kind);
    EXPECT_EQ(r.mime, c.mime);
    ASSERT_FALSE(r.provenance.empty());
    EXPECT_EQ(r.provenance.front().signal, c.first_signal);
    EXPECT_EQ(r.preview, c.preview);
    EXPECT_EQ(r.extracted_text, c.extracted_text);
    EXPECT_EQ(r.item_id, "blake3:" + blake3_hex(c.bytes));  // the bytes as given, not their text
  }
}

// A credential never leaves in clear: the preview and the extracted text show it masked, and it
// is listed as a SECRET entity, in text order with the personal data.
TEST_F(ClassifyItem, MasksCredentialsInPreviewAndExtractedText) {
  struct Case {
    std::string name;
    std::string bytes;
    SourceKind kind;
    std::string preview;
    std::optional<std::string> extracted_text;
    std::vector<std::string> entity_types;
  };
  const Case cases[] = {
      {"text item", "aws " + std::string(kAccessKeyId) + " for bob@example.org", SourceKind::String,
       "aws " + std::string(kMaskedKey) + " for bob@example.org", std::nullopt,
       {"SECRET", "EMAIL"}},
      {"html file", kHtmlWithKey, SourceKind::File, "deploy notes",
       "deploy notes\naws " + std::string(kMaskedKey), {"SECRET"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClassificationRecord r = classify(c.bytes, c.kind);
    EXPECT_EQ(r.preview, c.preview);
    EXPECT_EQ(r.extracted_text, c.extracted_text);
    EXPECT_EQ(r.category.primary, "api_key");
    std::vector<std::string> types;
    for (const Entity& e : r.entities) types.emplace_back(entity_type_name(e.type));
    ASSERT_EQ(types, c.entity_types);
    EXPECT_EQ(r.entities.front().value_masked.str(), kMaskedKey);
    EXPECT_EQ(write_record_json(r).find(kAccessKeyId), std::string::npos) << write_record_json(r);
  }
}

TEST_F(ClassifyItem, PersonalDataLabelsTheItem) {
  ClassificationRecord with = classify("write to bob@example.org", SourceKind::String);
  EXPECT_EQ(with.labels, std::vector<std::string>{"pii_present"});
  ASSERT_EQ(with.entities.size(), 1u);
  EXPECT_EQ(with.entities[0].type, EntityType::Email);
  EXPECT_TRUE(classify("write to bob", SourceKind::String).labels.empty());
}

// Labeling is chosen per call. Without a labeler loaded (never in this build) asking for it
// changes nothing, not even for an item whose sensitive content would keep it from a labeler.
TEST_F(ClassifyItem, LabelingWithoutALabelerChangesNothing) {
  const std::pair<std::string, SourceKind> items[] = {
      {"meeting notes for tuesday", SourceKind::String},
      {"aws " + std::string(kAccessKeyId) + " for bob@example.org", SourceKind::String},
      {kHtmlWithKey, SourceKind::File},
      {grey_png(), SourceKind::Image},
  };
  for (const auto& [bytes, kind] : items) {
    SCOPED_TRACE(bytes.substr(0, 20));
    ClassificationRecord off = classify(bytes, kind, false);
    ClassificationRecord on = classify(bytes, kind, true);
    EXPECT_EQ(settled(on), settled(off));
    EXPECT_TRUE(on.label_tags.empty());
    for (const ProvenanceEntry& p : on.provenance) {
      EXPECT_EQ(p.signal.find("labeling"), std::string::npos) << p.signal;
    }
  }
}

// The same pipeline serves several threads at once, each record as if alone.
TEST_F(ClassifyItem, OnePipelineServesSeveralThreads) {
  const std::pair<std::string, std::optional<SourceKind>> items[] = {
      {"aws " + std::string(kAccessKeyId) + " for bob@example.org", SourceKind::String},
      {kHtmlWithKey, std::nullopt},
      {empty_zip(), std::nullopt},
      {grey_png(), std::nullopt},
      {vesk::test_support::read_whole_file(e2e::data_path("files/text.pdf")), std::nullopt},
  };
  std::vector<ClassificationRecord> alone;
  for (const auto& [bytes, kind] : items) alone.push_back(settled(classify(bytes, kind)));

  constexpr int kThreads = 4;
  constexpr int kRounds = 5;
  std::vector<std::vector<ClassificationRecord>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const bool label = t % 2 == 0;  // the per-call choice differs between threads
      for (int round = 0; round < kRounds; ++round) {
        for (const auto& [bytes, kind] : items) {
          seen[t].push_back(settled(classify(bytes, kind, label)));
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::vector<ClassificationRecord>& records : seen) {
    ASSERT_EQ(records.size(), kRounds * std::size(items));
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i], alone[i % std::size(items)]);
  }
}

// The record's tags: those of the content and the category, then the rule tags that are new,
// normalised, each once and each with a provenance note after the fusion's own entries.
TEST(ClassifyItemTags, RuleTagsFollowTheRecordTagsOnceEach) {
  TempDir home;
  e2e::write_file(home / "user-rules.json", R"({"rules":[
      {"name":"acme","match":"(?i)acme","tags":["Work","Secret","!!"]},
      {"name":"key","match":"AKIA","tags":["work","Cloud Keys"]}]})");
  const Pipeline pipeline = load_without_learned_stages(home.path());
  ASSERT_TRUE(pipeline.warnings.empty()) << pipeline.warnings.front();

  const ItemInput item{"acme key " + std::string(kAccessKeyId), SourceKind::String};
  ClassificationRecord r = classify_item(pipeline, item, ItemOptions{});
  EXPECT_EQ(r.category.primary, "api_key");
  EXPECT_EQ(r.kelvo_tags, (std::vector<std::string>{"secret", "work", "cloud-keys"}));
  std::vector<std::string> signals;
  for (const ProvenanceEntry& p : r.provenance) signals.push_back(p.signal);
  EXPECT_EQ(signals, (std::vector<std::string>{"rule:aws_access_key",
                                               "deterministic_win:rule:aws_access_key",
                                               "extra_tag:work", "extra_tag:cloud-keys"}));
}

}  // namespace classify_item_test
}  // namespace vesk
