// The open-vocabulary labeler: a short title and a few topical tags for one item, chosen freely by
// the local vision-language model.
//
// A Labeler labels either a text (the first 2000 characters of it) or a decoded image. For each
// kind it runs the fixed system prompt through the decoder once (the prefix) and reuses that
// state for every later item of the kind; the reply is decoded greedily and its first JSON object
// is read as {"title": ..., "tags": [...]}, the tags cleaned up (lower case, no white space, no
// format words, letters, digits and hyphens only, at most six).
//
//   auto labeler = load_labeler(models_dir, /*with_vision=*/true);
//   auto label = label_text(*labeler, text);   // error text, nothing, or an OpenLabel
//
// A Labeler is read-only for its callers and may label from several threads at once: the one
// state it keeps, the prefix of each kind, is filled by the first call that needs it under the
// labeler's own lock (the members say so, and clang's -Wthread-safety checks it) and never changed
// afterwards, and generation only reads the runtime.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "image/image.h"
#include "labeler/generate.h"
#include "labeler/qwen.h"

namespace vesk {

namespace labeler {

inline constexpr uint32_t kMaxPixels = 200'704;  // 448 × 448
inline constexpr size_t kMaxTextChars = 2000;
inline constexpr uint64_t kTextNewTokens = 60;
inline constexpr uint64_t kImageNewTokens = 48;
inline constexpr size_t kMaxTags = 6;
inline constexpr std::string_view kImageUserText = "Label this image.";

// The system prompt for texts and for images.
std::string_view text_system_prompt();
std::string_view image_system_prompt();

// The two kinds of item, each with its own system prompt and primed prefix.
enum class ItemKind { Text, Image };

}  // namespace labeler

class Labeler {
 public:
  explicit Labeler(labeler::QwenRuntime rt) : runtime(std::move(rt)) {}

  // The prefix of `kind` for a prompt of `system` in front of `sample` (a user turn): primed by
  // the first call after which the prompt splits cleanly and kept for the labeler's life (until
  // then, each call tries again and gives nothing). A stored prefix is never changed, so the
  // pointer stays valid as long as the labeler and is read without the lock. Errors: priming's.
  Result<const labeler::PrefixCache*> primed_prefix(labeler::ItemKind kind, std::string_view system,
                                                    std::string_view sample) const
      EXCLUDES(*prefix_lock_);
  // The prefix of `kind` primed so far, or null.
  const labeler::PrefixCache* stored_prefix(labeler::ItemKind kind) const EXCLUDES(*prefix_lock_);

  labeler::QwenRuntime runtime;
  uint32_t max_pixels = labeler::kMaxPixels;

 private:
  std::optional<labeler::PrefixCache>& slot(labeler::ItemKind kind) const REQUIRES(*prefix_lock_);

  // Behind a pointer, so that the labeler can move.
  std::unique_ptr<Mutex> prefix_lock_ = std::make_unique<Mutex>();
  // The decoder state after each system prompt, written only by primed_prefix.
  mutable std::optional<labeler::PrefixCache> text_prefix_ GUARDED_BY(*prefix_lock_);
  mutable std::optional<labeler::PrefixCache> image_prefix_ GUARDED_BY(*prefix_lock_);
};

namespace labeler {

struct OpenLabel {
  std::string title;
  std::vector<std::string> tags;

  bool operator==(const OpenLabel&) const = default;
};

// The runtime (with the vision encoder when asked) and empty prefixes. Loading errors unchanged.
Result<Labeler> load_labeler(const std::filesystem::path& models_dir, bool with_vision);

// Nothing when the cut text is blank or the reply holds no JSON object.
Result<std::optional<OpenLabel>> label_text(const Labeler& labeler, std::string_view text);
// Error "vision tower not loaded" without a vision encoder.
Result<std::optional<OpenLabel>> label_image(const Labeler& labeler, const Image& image);
// The whole generation for a text, unparsed (a blank text is sent all the same).
Result<Generation> complete_text_raw(const Labeler& labeler, std::string_view text);

// The reply's first JSON object, normalised; nothing without one.
std::optional<OpenLabel> parse_open_label(std::string_view reply);
// From the first "{", the text through its matching "}" (braces inside strings do not count)
// parsed as strict JSON; nothing when it never closes or does not parse.
std::optional<json::Value> first_json_object(std::string_view reply);
// The title (trimmed) and the cleaned tags of a reply object.
OpenLabel normalize_open_label(const json::Value& value);
// The first 2000 characters (Unicode scalar values) of a text.
std::string first_2000_chars(std::string_view text);

}  // namespace labeler
}  // namespace vesk
