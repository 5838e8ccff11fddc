// The searchable tags and their glosses: every tag a record's `kelvo_tags` can carry (the
// taxonomy's category and label tags, its image tag bank, the built-in content and code-language
// tags), each with a short English description that the host embeds for semantic tag matching.
//
//   std::vector<std::string> tags = searchable_tags(taxonomy);
//   std::vector<std::string> texts = glosses_for_tags(tags);   // what gets embedded
//   std::string hash = compute_gloss_hash(taxonomy);           // 64 hex digits
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "taxonomy/taxonomy.h"

namespace vesk::text_head {

// The 28 built-in content tags, url to jwt.
extern const std::span<const std::string_view> kSearchableBuiltinTags;
// The 9 code-language tags, python to cpp.
extern const std::span<const std::string_view> kCodeLanguageTags;

struct TagGloss {
  std::string_view tag;
  std::string_view gloss;
};
// The 72 glosses; no two rows share a tag.
extern const std::span<const TagGloss> kTagGlosses;

// The distinct non-empty tags of the taxonomy's categories and labels, of its image tag bank
// (when it has one), of kSearchableBuiltinTags and of kCodeLanguageTags, in ascending byte
// order. With the built-in taxonomy these are exactly the 72 tags of kTagGlosses.
std::vector<std::string> searchable_tags(const Taxonomy& taxonomy);

// The tag's gloss, looked up by exact byte equality.
std::optional<std::string_view> tag_gloss(std::string_view tag);

// For each tag its gloss, or the tag itself when it has none.
std::vector<std::string> glosses_for_tags(std::span<const std::string> tags);

// BLAKE3 over, for each searchable tag in order, the tag's bytes then its gloss's bytes (nothing
// for a tag without a gloss), with no separators; 64 lowercase hexadecimal digits. Depends only on
// the tag list and the glosses.
std::string compute_gloss_hash(const Taxonomy& taxonomy);

}  // namespace vesk::text_head
