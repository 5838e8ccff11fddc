#include "record/record_text.h"

#include <algorithm>
#include <cstring>

#include "base/hash.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "taxonomy/tag.h"

namespace vesk {
namespace {

// Score (rounded, as the decision holds it) from which a text category's tags join an image's.
constexpr float kImageCategoryTagScore = 0.25f;

// The tags of the text categories other than the primary that scored at least
// kImageCategoryTagScore.
void add_image_category_tags(const Taxonomy& taxonomy, const CategoryDecision& decision,
                             std::vector<std::string>& extra_tags) {
  for (const auto& [id, score] : decision.scores) {
    if (!(score >= kImageCategoryTagScore) || id == decision.primary) continue;
    const Category* c = taxonomy.find_category(id);
    if (!c || c->modality != Modality::Text) continue;
    for (const std::string& t : c->kelvo_tags) extra_tags.push_back(t);
  }
}

// Appends each extra tag, normalised, that is neither empty nor present yet; returns one
// "extra_tag:<tag>" provenance note per tag appended.
std::vector<ProvenanceEntry> append_extra_tags(const std::vector<std::string>& extra_tags,
                                               std::vector<std::string>& tags) {
  std::vector<ProvenanceEntry> notes;
  for (const std::string& raw : extra_tags) {
    std::string tag = normalize_tag(raw);
    if (tag.empty() || std::find(tags.begin(), tags.end(), tag) != tags.end()) continue;
    notes.push_back(ProvenanceEntry{Stage::CFusion, "extra_tag:" + tag, 0.0f});
    tags.push_back(std::move(tag));
  }
  return notes;
}

// The labeler's tags, normalised, without empty ones, those already among `tags` and repeats.
std::vector<std::string> label_tags_beside(const std::vector<std::string>& raw_label_tags,
                                           const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const std::string& raw : raw_label_tags) {
    std::string tag = normalize_tag(raw);
    if (tag.empty() || std::find(tags.begin(), tags.end(), tag) != tags.end()) continue;
    push_unique_tag(out, tag);
  }
  return out;
}

}  // namespace

RecordTags make_record_tags(const Taxonomy& taxonomy, const CategoryDecision& decision,
                            const std::vector<std::string>& labels,
                            const std::vector<std::string>& content_tags,
                            std::vector<std::string> extra_tags,
                            const std::vector<std::string>& raw_label_tags, bool image) {
  if (image) add_image_category_tags(taxonomy, decision, extra_tags);
  RecordTags out;
  out.tags = assemble_record_tags(taxonomy, content_tags, decision.primary, labels);
  out.notes = append_extra_tags(extra_tags, out.tags);
  out.label_tags = label_tags_beside(raw_label_tags, out.tags);
  return out;
}

std::vector<std::string> assemble_record_tags(const Taxonomy& taxonomy,
                                              const std::vector<std::string>& content_tags,
                                              std::string_view primary,
                                              const std::vector<std::string>& label_ids) {
  std::vector<std::string> tags;
  for (const std::string& t : content_tags) push_unique_tag(tags, t);
  if (const Category* c = taxonomy.find_category(primary)) {
    for (const std::string& t : c->kelvo_tags) push_unique_tag(tags, t);
  }
  for (const std::string& id : label_ids) {
    auto label = std::find_if(taxonomy.labels.begin(), taxonomy.labels.end(),
                              [&](const Label& l) { return l.id == id; });
    if (label == taxonomy.labels.end()) continue;
    for (const std::string& t : label->kelvo_tags) push_unique_tag(tags, t);
  }
  return tags;
}

std::string make_preview(std::string_view text) {
  constexpr size_t kPreviewChars = 80;
  size_t pos = 0;
  for (;;) {
    size_t nl = text.find('\n', pos);
    std::string_view line = nl == std::string_view::npos ? text.substr(pos)
                                                         : text.substr(pos, nl - pos);
    // A carriage return before the line feed belongs to the line ending.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = unicode::trim(line);
    if (!trimmed.empty()) {
      std::string_view head = utf8::first_chars(trimmed, kPreviewChars);
      std::string out(head);
      if (head.size() < trimmed.size()) out += "\xE2\x80\xA6";  // …
      return out;
    }
    if (nl == std::string_view::npos) return "";
    pos = nl + 1;
  }
}

std::vector<std::string> chunk_long_text(std::string_view text) {
  constexpr size_t kCap = 10600, kMinChars = 1700, kWindow = 1500, kStep = 1300, kMaxWindows = 8;
  std::string_view capped = utf8::first_chars(text, kCap);
  size_t n = utf8::count_chars(capped);
  std::vector<std::string> windows;
  if (n <= kMinChars) return windows;
  size_t b0 = 0;  // byte offset of the current window's start
  for (size_t k = 0; k < kMaxWindows; ++k) {
    size_t end = std::min(kStep * k + kWindow, n);
    std::string_view rest = capped.substr(b0);
    windows.emplace_back(rest.substr(0, utf8::offset_after_chars(rest, end - kStep * k)));
    if (end == n) break;
    b0 += utf8::offset_after_chars(rest, kStep);
  }
  return windows;
}

EmbeddingEntry make_embedding_entry(std::string_view model, const std::vector<float>& vector,
                                    bool raw) {
  Blake3Hasher h;
  // The bytes go to the hasher a block at a time; the digest does not depend on the split.
  char block[1024];
  size_t used = 0;
  for (float f : vector) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    block[used++] = static_cast<char>(bits);
    block[used++] = static_cast<char>(bits >> 8);
    block[used++] = static_cast<char>(bits >> 16);
    block[used++] = static_cast<char>(bits >> 24);
    if (used == sizeof block) {
      h.update(std::string_view(block, used));
      used = 0;
    }
  }
  if (used > 0) h.update(std::string_view(block, used));
  EmbeddingEntry e;
  e.model = std::string(model);
  e.dim = vector.size();
  e.ref = "vec:" + h.finish_hex();
  if (raw) e.vector = vector;
  return e;
}

EmbeddingEntry make_text_embedding_entry(std::string_view model, const std::vector<float>& vector,
                                         const std::vector<std::vector<float>>& chunks, bool raw) {
  EmbeddingEntry e = make_embedding_entry(model, vector, raw);
  if (raw && !chunks.empty()) e.chunks = chunks;
  return e;
}

}  // namespace vesk
