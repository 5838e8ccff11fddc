// Small pure helpers that give a record its final texts: tag normalisation and de-duplication,
// the record's tag list, the one-line preview and the windows of long texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "taxonomy/taxonomy.h"

namespace vesk {

// One lowercase full-text-search token: ASCII letters (lowered), digits, "." and "_" kept;
// space, tab, "-", "/" and ":" become one "-" (never leading or doubled); everything else
// dropped; trailing "-" and "." removed. May be empty.
std::string normalize_tag(std::string_view tag);

// Appends `tag` unless an equal text (exact comparison) is already in `tags`.
void push_unique_tag(std::vector<std::string>& tags, std::string_view tag);

// The record's tags before extra tags: the content tags, then the tags of the primary category,
// then those of each label, first occurrences kept.
std::vector<std::string> assemble_record_tags(const Taxonomy& taxonomy,
                                              const std::vector<std::string>& content_tags,
                                              std::string_view primary,
                                              const std::vector<std::string>& label_ids);

// The first non-blank line, trimmed, cut to 80 characters with "…" appended when longer.
std::string make_preview(std::string_view text);

// Windows of a long text for chunk embeddings: none up to 1,700 characters; otherwise windows of
// 1,500 characters every 1,300 characters over the first 10,600 characters, at most 8.
std::vector<std::string> chunk_long_text(std::string_view text);

}  // namespace vesk
