/*
 * Replaces credential ranges in a text with short masks in one forward pass. `cursor` marks how
 * much of the source is dealt with: the text up to the next hit is copied, the mask is written,
 * and the cursor moves past the range.
 */
#include "text/masking.h"

#include "base/utf8.h"

namespace vesk {

std::string mask_credential(std::string_view secret, std::string_view kind) {
  std::string out(utf8::first_chars(secret, 4));
  out += "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 [";  // four bullets
  out += kind;
  out += ']';
  return out;
}

std::string mask_secrets(std::string_view text, const std::vector<SecretHit>& hits) {
  std::string out;
  size_t cursor = 0;
  size_t k = 0;
  while (k < hits.size()) {
    const SecretHit& first = hits[k++];
    // These checks come before any subtraction of offsets. A hit that starts before the cursor is
    // skipped, which is why the hits must be sorted by start.
    if (first.end > text.size() || first.start < cursor || first.start > first.end) continue;
    size_t end = first.end;
    // Later hits that start inside the range widen it.
    while (k < hits.size() && hits[k].start < end && hits[k].start >= first.start) {
      // Hits at 5 to 10 and 8 to 14 become one range, 5 to 14, under the first hit's kind.
      if (hits[k].end <= text.size() && hits[k].end > end) end = hits[k].end;
      ++k;
    }
    out.append(text.substr(cursor, first.start - cursor));
    out += mask_credential(text.substr(first.start, first.end - first.start), first.kind);
    cursor = end;
  }
  out.append(text.substr(cursor));
  return out;
}

}  // namespace vesk
