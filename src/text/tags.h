// Built-in content tags (what kind of value a text is or holds) and the single-value test.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

class TextScan;

using TagList = std::vector<std::string>;

// One programming language: its tag and the patterns that hint at it.
struct CodeLanguage {
  std::string_view name;
  std::span<const char* const> patterns;
};

// python, rust, javascript, go, java, sql, shell, powershell, cpp (53 patterns in all).
extern const std::span<const CodeLanguage> kCodeLanguages;

// The value kinds that make a one-line text a single value.
extern const std::span<const std::string_view> kSingleValueTags;

// The tags of the text taken as a whole (trimmed); empty for a blank text.
TagList value_tags(std::string_view text);
// value_tags plus "todo" and the kinds of values mentioned anywhere in the text
// (url, email, iban, phone, credit-card), each added once.
TagList content_tags(std::string_view text);
// A one-line text that is one value of a kind that needs no learned classification.
bool is_atomic_value(std::string_view text);
// The same three on a scan of the text that other analyses share (text/text_scan.h).
TagList value_tags(const TextScan& scan);
TagList content_tags(const TextScan& scan);
bool is_atomic_value(const TextScan& scan);

// For each language in table order: its name and how many of its patterns match the text.
std::vector<std::pair<std::string_view, size_t>> count_language_hits(std::string_view text);

// Appends `tag` unless a byte-equal tag is already listed.
void push_tag_if_absent(std::string_view tag, TagList& tags);

}  // namespace vesk
