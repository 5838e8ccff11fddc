// Small pure helpers that give a record its final texts: the record's tags (the tag policy), the
// one-line preview, the windows of long texts and embedding entries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "record/record.h"
#include "taxonomy/taxonomy.h"

namespace vesk {

// The record's tags before extra tags: the content tags, then the tags of the primary category,
// then those of each label, first occurrences kept.
std::vector<std::string> assemble_record_tags(const Taxonomy& taxonomy,
                                              const std::vector<std::string>& content_tags,
                                              std::string_view primary,
                                              const std::vector<std::string>& label_ids);

// A record's tags and the provenance notes they leave.
struct RecordTags {
  std::vector<std::string> tags;        // the record's kelvo_tags
  std::vector<std::string> label_tags;  // the labeler's tags beside them
  std::vector<ProvenanceEntry> notes;   // one "extra_tag:<tag>" (C-fusion, 0) per extra tag added
};

// The tag policy. The tags: assemble_record_tags, then each extra tag, normalised, that is
// neither empty nor present yet, with a note. For an image (`image`), the extra tags end with
// the tags of each text category other than the primary that scored at least 0.25: an image
// showing such text carries them too. The label tags: the labeler's tags, normalised, without
// empty ones, repeats and those among the tags.
RecordTags make_record_tags(const Taxonomy& taxonomy, const CategoryDecision& decision,
                            const std::vector<std::string>& labels,
                            const std::vector<std::string>& content_tags,
                            std::vector<std::string> extra_tags,
                            const std::vector<std::string>& raw_label_tags, bool image);

// The first non-blank line, trimmed, cut to 80 characters with "…" appended when longer.
std::string make_preview(std::string_view text);

// Windows of a long text for chunk embeddings: none up to 1,700 characters; otherwise windows of
// 1,500 characters every 1,300 characters over the first 10,600 characters, at most 8.
std::vector<std::string> chunk_long_text(std::string_view text);

// An embedding entry: the model version, the dimension, "vec:" and the BLAKE3 hash of the
// vector's little-endian float bytes, and the vector itself only when `raw` is set.
EmbeddingEntry make_embedding_entry(std::string_view model, const std::vector<float>& vector,
                                    bool raw);
// The same, with the chunk vectors when `raw` is set and there is at least one.
EmbeddingEntry make_text_embedding_entry(std::string_view model, const std::vector<float>& vector,
                                         const std::vector<std::vector<float>>& chunks, bool raw);

}  // namespace vesk
