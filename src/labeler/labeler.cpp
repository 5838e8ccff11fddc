#include "labeler/labeler.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "base/unicode.h"
#include "base/utf8.h"

namespace vesk::labeler {
namespace {

constexpr std::string_view kTextSystemPrompt =
    "You label saved clipboard items for a personal search tool.\n"
    "\n"
    "Reply with ONLY a JSON object, no other text:\n"
    "{\"title\": \"<max 8 words, what this item IS>\", \"tags\": [\"<exactly 3 lowercase topic "
    "words, all different>\"]}\n"
    "\n"
    "Rules:\n"
    "- The title names the item. Never copy the item verbatim, never repeat a tag.\n"
    "- Tags are subjects a person would search for, never formats. Use \"aws\", \"billing\", "
    "\"recipe\". Never use \"text\", \"data\", \"json\", \"code\", \"note\".\n"
    "- For a config or settings file, say what it configures, not what its values say.\n"
    "\n"
    "Example item:\n"
    "AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE\n"
    "AWS_REGION=us-west-2\n"
    "Example reply:\n"
    "{\"title\": \"AWS access key for us-west-2\", \"tags\": [\"aws\", \"credentials\", "
    "\"infrastructure\"]}\n"
    "\n"
    "Example item:\n"
    "Priya: did you push the fix for the login bug?\n"
    "Me: yep, it's on fix/login-redirect, deploying now\n"
    "Example reply:\n"
    "{\"title\": \"Chat about deploying the login bug fix\", \"tags\": [\"engineering\", "
    "\"deployment\", \"bugfix\"]}\n"
    "\n"
    "Example item:\n"
    "{\"model\": \"gpt-4\", \"max_tokens\": 2048, \"system\": \"You are a travel agent.\"}\n"
    "Example reply:\n"
    "{\"title\": \"API settings for a travel agent bot\", \"tags\": [\"api\", \"configuration\", "
    "\"llm\"]}\n"
    "\n"
    "Example item:\n"
    "def cosine(a, b): return dot(a, b) / (norm(a) * norm(b))\n"
    "Example reply:\n"
    "{\"title\": \"Cosine similarity helper function\", \"tags\": [\"math\", \"vectors\", "
    "\"python\"]}";

constexpr std::string_view kImageSystemPrompt =
    "You label saved screenshots and photos for a personal search tool.\n"
    "\n"
    "Reply with ONLY a JSON object, no other text:\n"
    "{\"title\": \"<max 8 words, what this image shows>\", \"tags\": [\"<exactly 3 lowercase "
    "topic words, all different>\"]}\n"
    "\n"
    "Rules:\n"
    "- The title says what the image is of. Be specific about the subject.\n"
    "- Tags are subjects a person would search for, never formats. Use \"coffee\", \"invoice\", "
    "\"mountains\". Never use \"image\", \"photo\", \"picture\", \"screenshot\".\n"
    "- Never describe a person's identity or appearance.";

constexpr std::array<std::string_view, 14> kBannedTags = {
    "csv",  "text", "data", "json", "code",  "note",   "file",
    "info", "misc", "clip", "other", "string", "document", "information"};

bool alphanumeric(char32_t cp) {
  const UChar32 c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Letters and digits (Unicode) once the hyphens are gone, and at least one of them.
bool tag_characters_ok(std::string_view tag) {
  bool any = false;
  for (size_t i = 0; i < tag.size();) {
    utf8::Decoded d = utf8::decode(tag, i);
    i += d.len;
    if (d.cp == U'-') continue;
    if (!d.valid || !alphanumeric(d.cp)) return false;
    any = true;
  }
  return any;
}

// Parses the generated reply of a labeling call.
std::optional<OpenLabel> parse_generation(const Generation& g) {
  return parse_open_label(g.completion);
}

}  // namespace

std::string_view text_system_prompt() { return kTextSystemPrompt; }
std::string_view image_system_prompt() { return kImageSystemPrompt; }

Result<Labeler> load_labeler(const std::filesystem::path& models_dir, bool with_vision) {
  auto rt = load_qwen_runtime(models_dir, with_vision);
  if (!rt) return Err(rt.error());
  return Labeler(std::move(*rt));
}

std::string first_2000_chars(std::string_view text) {
  return std::string(utf8::first_chars(text, kMaxTextChars));
}

Result<Generation> complete_text_raw(const Labeler& labeler, std::string_view text) {
  const std::string cut = first_2000_chars(text);
  auto prefix = labeler.primed_prefix(ItemKind::Text, kTextSystemPrompt, cut);
  if (!prefix) return Err(prefix.error());
  const std::string prompt = build_chat_prompt(kTextSystemPrompt, cut, 0);
  return generate(labeler.runtime, prompt, kTextNewTokens, *prefix, nullptr);
}

Result<std::optional<OpenLabel>> label_text(const Labeler& labeler, std::string_view text) {
  if (unicode::is_blank(first_2000_chars(text))) return std::optional<OpenLabel>{};
  auto g = complete_text_raw(labeler, text);
  if (!g) return Err(g.error());
  return parse_generation(*g);
}

Result<std::optional<OpenLabel>> label_image(const Labeler& labeler, const Image& image) {
  if (!labeler.runtime.vision) return Err("vision tower not loaded");
  auto prefix = labeler.primed_prefix(ItemKind::Image, kImageSystemPrompt, kImageUserText);
  if (!prefix) return Err(prefix.error());
  auto features = vision_features(labeler.runtime, image, labeler.max_pixels);
  if (!features) return Err(features.error());
  const std::string prompt =
      build_chat_prompt(kImageSystemPrompt, kImageUserText, features->tokens);
  auto g = generate(labeler.runtime, prompt, kImageNewTokens, *prefix, &*features);
  if (!g) return Err(g.error());
  return parse_generation(*g);
}

std::optional<json::Value> first_json_object(std::string_view reply) {
  const size_t open = reply.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (size_t i = open; i < reply.size(); ++i) {
    const char c = reply[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 1) {
        auto v = json::parse(utf8::lossy(reply.substr(open, i - open + 1)));
        if (!v) return std::nullopt;
        return std::move(*v);
      }
      if (depth > 0) --depth;
    }
  }
  return std::nullopt;
}

OpenLabel normalize_open_label(const json::Value& value) {
  OpenLabel out;
  const json::Value* tags = value.find("tags");
  if (tags != nullptr && tags->is_array()) {
    for (const json::Value& t : tags->as_array()) {
      if (!t.is_string()) continue;
      std::string tag = unicode::to_lower(unicode::trim(t.as_string()));
      std::replace(tag.begin(), tag.end(), ' ', '-');
      if (tag.empty()) continue;
      if (std::find(out.tags.begin(), out.tags.end(), tag) != out.tags.end()) continue;
      if (std::find(kBannedTags.begin(), kBannedTags.end(), tag) != kBannedTags.end()) continue;
      if (!tag_characters_ok(tag)) continue;
      out.tags.push_back(std::move(tag));
    }
  }
  if (out.tags.size() > kMaxTags) out.tags.resize(kMaxTags);
  const json::Value* title = value.find("title");
  if (title != nullptr && title->is_string()) out.title = std::string(unicode::trim(title->as_string()));
  return out;
}

std::optional<OpenLabel> parse_open_label(std::string_view reply) {
  auto v = first_json_object(reply);
  if (!v) return std::nullopt;
  return normalize_open_label(*v);
}

}  // namespace vesk::labeler

namespace vesk {

std::optional<labeler::PrefixCache>& Labeler::slot(labeler::ItemKind kind) const {
  return kind == labeler::ItemKind::Text ? text_prefix_ : image_prefix_;
}

Result<const labeler::PrefixCache*> Labeler::primed_prefix(labeler::ItemKind kind,
                                                           std::string_view system,
                                                           std::string_view sample) const {
  MutexLock hold(*prefix_lock_);
  std::optional<labeler::PrefixCache>& stored = slot(kind);
  if (!stored) {
    auto primed = labeler::prime_prefix(runtime, system, sample);
    if (!primed) return Err(primed.error());
    stored = std::move(*primed);
  }
  const labeler::PrefixCache* prefix = stored ? &*stored : nullptr;
  return prefix;
}

const labeler::PrefixCache* Labeler::stored_prefix(labeler::ItemKind kind) const {
  MutexLock hold(*prefix_lock_);
  const std::optional<labeler::PrefixCache>& stored = slot(kind);
  return stored ? &*stored : nullptr;
}

}  // namespace vesk
