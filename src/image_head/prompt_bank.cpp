/*
 * Flattens a taxonomy into one numbered list of prompts and hashes that list into a key. Category,
 * tag and background texts are appended in turn, and the ranges recorded on the way are the only
 * link from a row back to its meaning, so the order of appending must not change.
 */
#include "image_head/prompt_bank.h"

#include "base/hash.h"

namespace vesk {

Result<PromptBank> build_prompt_bank(const Taxonomy& taxonomy) {
  PromptBank bank;
  for (const Category& c : taxonomy.categories) {
    if (c.modality != Modality::Image) continue;
    for (const std::string& p : c.clip_prompts) bank.rows.emplace_back(c.id, p);
  }
  if (bank.rows.empty()) return Err("taxonomy has no clip_prompts");
  for (const CategoryRow& r : bank.rows) bank.prompts.push_back(r.second);
  const size_t n = bank.prompts.size();
  bank.background = {n, n};
  if (!taxonomy.image_tags) return bank;
  const ImageTagBank& tb = *taxonomy.image_tags;
  for (const ImageTag& t : tb.tags) {
    // The start is the list's size before the insert and the end its size after. With 3 category
    // rows, a first tag of 2 prompts gets [3, 5), and 4 background prompts after it get [5, 9).
    TagRange range{t.id, bank.prompts.size(), 0};
    bank.prompts.insert(bank.prompts.end(), t.prompts.begin(), t.prompts.end());
    range.end = bank.prompts.size();
    bank.tags.push_back(std::move(range));
  }
  bank.background.first = bank.prompts.size();
  bank.prompts.insert(bank.prompts.end(), tb.background_prompts.begin(),
                      tb.background_prompts.end());
  bank.background.second = bank.prompts.size();
  bank.threshold = tb.threshold;
  // A NaN temperature takes the bound too.
  bank.temperature = tb.temperature >= kMinTemperature ? tb.temperature : kMinTemperature;
  return bank;
}

std::string prompt_fingerprint(std::span<const std::string> prompts) {
  Blake3Hasher h;
  for (size_t i = 0; i < prompts.size(); ++i) {
    if (i) h.update("\n");
    h.update(prompts[i]);
  }
  return h.finish_hex();
}

}  // namespace vesk
