/*
 * Builds the sorted list of distinct tags from a taxonomy and two fixed lists, and pairs tags with
 * descriptions from a fixed table. The lookup supplies both the texts to embed and the bytes that
 * go into the hash. Both therefore follow the table, and the hash changes with the tag list or
 * with the wording of a listed tag's gloss.
 */
#include "text_head/tag_glosses.h"

#include <algorithm>
#include <set>

#include "base/hash.h"

namespace vesk::text_head {
namespace {

// The order here does not matter to searchable_tags, which sorts. These tags are searchable
// whatever the taxonomy holds, so adding one changes the gloss hash for a taxonomy that did not
// already supply it. Without a row in kGlosses, the bare tag is what gets embedded.
constexpr std::string_view kBuiltinTags[] = {
    "url", "email", "phone", "ip", "color", "json", "secret", "path", "markdown", "code",
    "xml", "toml", "ini", "yaml", "csv", "uuid", "version", "date", "geo", "crypto",
    "iban", "tracking", "otp", "mac-address", "vin", "credit-card", "isbn", "jwt",
};

constexpr std::string_view kCodeLanguageTagList[] = {
    "python", "rust", "javascript", "go", "java", "sql", "shell", "powershell", "cpp",
};

// Lookup runs from the top and stops at the first match, so a second row for the same tag would
// have no effect. A row alone does not make its tag searchable: "receipt" is in neither list above
// and counts only when the taxonomy supplies it. Rewording a gloss changes the hash where its tag
// is listed.
constexpr TagGloss kGlosses[] = {
    {"secret", "a password, API key, token, or other credential"},
    {"url", "a web link or URL"},
    {"tracking", "a package or shipment tracking number"},
    {"otp", "a one-time passcode or verification code"},
    {"address", "a street or mailing address"},
    {"todo", "a to-do list or list of tasks"},
    {"note", "a personal note or written memo"},
    {"mail", "an email message"},
    {"chat", "a chat or text-message conversation"},
    {"code", "source code or a programming snippet"},
    {"log", "a log line or application log output"},
    {"data", "structured data such as JSON, CSV, or a table"},
    {"screenshot", "a screenshot of a screen or app"},
    {"photo", "a photograph"},
    {"scan", "a scanned document or page"},
    {"receipt", "a store receipt or purchase invoice"},
    {"diagram", "a diagram, flowchart, or chart"},
    {"meme", "an internet meme image"},
    {"file", "a saved file or document"},
    {"archive", "a zip or compressed archive file"},
    {"people", "a photo of a person or group of people"},
    {"animal", "a photo of an animal or pet"},
    {"food", "a photo of food or a meal"},
    {"nature", "a photo of nature, landscape, or scenery"},
    {"city", "a photo of a city, street, or buildings"},
    {"vehicle", "a photo of a car, truck, or vehicle"},
    {"whiteboard", "a photo of a whiteboard with notes or diagrams"},
    {"qrcode", "a QR code or barcode"},
    {"chart", "a chart or graph"},
    {"product", "a product or item for sale"},
    {"handwriting", "handwritten notes, cursive, or scribbled writing"},
    {"id-document", "an ID card, passport, or driver's license"},
    {"map", "a map or navigation view"},
    {"art", "a painting, drawing, or piece of artwork"},
    {"plant", "a plant, flower, or garden"},
    {"logo", "a brand logo or app icon"},
    {"sign", "a street sign, poster, or other signage"},
    {"device", "an electronic device or gadget"},
    {"medical", "a medical image, x-ray, or health document"},
    {"book", "a book or book cover"},
    {"email", "an email address"},
    {"phone", "a phone number"},
    {"ip", "an IP address"},
    {"color", "a color or hex color code"},
    {"json", "JSON data"},
    {"path", "a file path or directory location"},
    {"markdown", "Markdown-formatted text"},
    {"xml", "XML data or markup"},
    {"toml", "a TOML configuration"},
    {"ini", "an INI configuration file"},
    {"yaml", "YAML configuration or data"},
    {"csv", "CSV or comma-separated tabular data"},
    {"uuid", "a UUID or unique identifier"},
    {"version", "a software version number"},
    {"date", "a calendar date"},
    {"geo", "geographic coordinates (latitude and longitude)"},
    {"crypto", "a cryptocurrency wallet address"},
    {"iban", "a bank account number (IBAN)"},
    {"mac-address", "a network MAC address"},
    {"vin", "a vehicle identification number (VIN)"},
    {"credit-card", "a credit or debit card number"},
    {"isbn", "a book ISBN number"},
    {"jwt", "a JWT authentication token"},
    {"python", "Python programming-language code"},
    {"rust", "Rust programming-language code"},
    {"javascript", "JavaScript code"},
    {"go", "Go programming-language code"},
    {"java", "Java programming-language code"},
    {"sql", "a SQL database query"},
    {"shell", "a shell or bash script"},
    {"powershell", "a PowerShell script"},
    {"cpp", "C++ programming-language code"},
};

// Adds a tag to the set unless it is empty.
void push_searchable_tag(std::string_view tag, std::set<std::string>& tags) {
  // An empty tag would otherwise sort first in the list and reach glosses_for_tags as an empty
  // text.
  if (!tag.empty()) tags.emplace(tag);
}

}  // namespace

// The spans view the arrays above without copying, so their sizes follow the tables. The header's
// extern declarations give them external linkage, which a const at namespace scope would lack by
// default.
const std::span<const std::string_view> kSearchableBuiltinTags = kBuiltinTags;
const std::span<const std::string_view> kCodeLanguageTags = kCodeLanguageTagList;
const std::span<const TagGloss> kTagGlosses = kGlosses;

std::vector<std::string> searchable_tags(const Taxonomy& taxonomy) {
  // A set keeps each tag once and in ascending byte order.
  std::set<std::string> tags;
  for (const Category& c : taxonomy.categories) {
    for (const std::string& t : c.kelvo_tags) push_searchable_tag(t, tags);
  }
  for (const Label& l : taxonomy.labels) {
    for (const std::string& t : l.kelvo_tags) push_searchable_tag(t, tags);
  }
  // The image bank is optional and contributes the ids of its tags, where categories and labels
  // contribute their `kelvo_tags`.
  if (taxonomy.image_tags) {
    for (const ImageTag& t : taxonomy.image_tags->tags) push_searchable_tag(t.id, tags);
  }
  for (std::string_view t : kSearchableBuiltinTags) push_searchable_tag(t, tags);
  for (std::string_view t : kCodeLanguageTags) push_searchable_tag(t, tags);
  return {tags.begin(), tags.end()};
}

// The returned view points at a string literal in the table, so it stays valid after the argument
// is gone.
std::optional<std::string_view> tag_gloss(std::string_view tag) {
  auto it = std::find_if(kTagGlosses.begin(), kTagGlosses.end(),
                         [&](const TagGloss& g) { return g.tag == tag; });
  if (it == kTagGlosses.end()) return std::nullopt;
  return it->gloss;
}

std::vector<std::string> glosses_for_tags(std::span<const std::string> tags) {
  std::vector<std::string> texts;
  texts.reserve(tags.size());
  // Each input yields one text at the same index, repeats included, so results can be matched back
  // by position. "otp" becomes "a one-time passcode or verification code", while a tag without a
  // row, say "foo", stays "foo". The view is copied into an owned string.
  for (const std::string& t : tags) texts.emplace_back(tag_gloss(t).value_or(t));
  return texts;
}

// Because the tags come sorted and distinct, reordering categories or repeating a tag in the
// taxonomy leaves the hash as it was. Changing the sort order or adding separators would change it
// for the same tags and glosses.
std::string compute_gloss_hash(const Taxonomy& taxonomy) {
  Blake3Hasher hasher;
  for (const std::string& t : searchable_tags(taxonomy)) {
    hasher.update(t);
    // A tag without a gloss adds nothing here, unlike in glosses_for_tags, where the tag stands in
    // for it. Giving such a tag a gloss later therefore changes the hash.
    hasher.update(tag_gloss(t).value_or(std::string_view()));
  }
  return hasher.finish_hex();
}

}  // namespace vesk::text_head
