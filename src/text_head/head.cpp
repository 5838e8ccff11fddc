/*
 * Sorts text into categories by comparing its embedding with one averaged vector per category.
 * Loading opens the encoder, then takes the centroids from a cache file if they match the taxonomy
 * and model, or else embeds the prototypes and writes the cache. Scoring turns dot products into
 * softmax probabilities and those into votes, and also returns a document embedding. The order
 * given by participating_categories ties everything together: fingerprint, cached names and
 * centroids all follow it.
 */
#include "text_head/head.h"

#include <algorithm>
#include <cmath>

#include "base/fs.h"
#include "base/hash.h"
#include "onnx/session.h"

namespace vesk::text_head {

// The pointers refer into the taxonomy, which must outlive the list and stay unchanged meanwhile.
std::vector<const Category*> participating_categories(const Taxonomy& taxonomy) {
  std::vector<const Category*> out;
  for (const Category& c : taxonomy.categories) {
    if (c.modality == Modality::Text && !c.prototypes.empty()) out.push_back(&c);
  }
  return out;
}

// Only participating categories are hashed, so editing one without prototypes or of another
// modality leaves the cache usable.
std::string head_fingerprint(const Taxonomy& taxonomy) {
  Blake3Hasher h;
  for (const Category* c : participating_categories(taxonomy)) {
    h.update(c->id);
    for (const std::string& p : c->prototypes) h.update(p);
  }
  return h.finish_hex();
}

bool cache_fits(const models::CacheDocument& cache, std::string_view fingerprint,
                std::string_view model, std::span<const Category* const> participating,
                std::optional<size_t> width) {
  // The name count is tested before the loop below indexes names by the position of a
  // participating category.
  if (!models::cache_document_serves(cache, fingerprint, model, participating.size(), width) ||
      cache.names.size() != participating.size()) {
    return false;
  }
  for (size_t i = 0; i < participating.size(); ++i) {
    if (cache.names[i] != participating[i]->id) return false;
  }
  return true;
}

// The first embedding sets the width; longer ones are cut to it and shorter ones add nothing to
// the rest. {1, 0} and {0, 1} with count 2 average to {0.5, 0.5}, of norm about 0.707, and give
// about {0.707, 0.707}. count must not be 0 when there are embeddings.
Embedding centroid(std::span<const Embedding> embeddings, size_t count) {
  if (embeddings.empty()) return {};
  const size_t d = embeddings.front().size();
  Embedding mean(d, 0.0f);
  for (const Embedding& e : embeddings) {
    const size_t n = std::min(d, e.size());
    for (size_t j = 0; j < n; ++j) mean[j] += e[j];
  }
  const float divisor = static_cast<float>(count);
  for (float& x : mean) x /= divisor;
  float sum = 0.0f;
  for (float x : mean) sum += x * x;
  const float norm = std::max(std::sqrt(sum), 1e-12f);
  for (float& x : mean) x /= norm;
  return mean;
}

std::vector<Vote> head_votes(std::span<const std::string> categories,
                             std::span<const Embedding> centroids, std::span<const float> e,
                             float weight) {
  const size_t n = std::min(categories.size(), centroids.size());
  std::vector<float> logits(n);
  // Centroids and text vectors have unit length, so the dot product is their cosine.
  for (size_t i = 0; i < n; ++i) {
    const Embedding& c = centroids[i];
    const size_t len = std::min(c.size(), e.size());
    float dot = 0.0f;
    for (size_t j = 0; j < len; ++j) dot += c[j] * e[j];
    logits[i] = dot * kLogitScale;
  }
  const std::vector<float> p = onnx::softmax(logits);
  // The floor is tested on the probability before weighting, so a weight below 1 can give a vote
  // whose score is under the floor.
  std::vector<Vote> votes;
  for (size_t i = 0; i < n; ++i) {
    if (!(p[i] >= kVoteFloor)) continue;  // NaN never votes
    // fmin keeps the cap when the product is not a number.
    const float score = std::fmin(p[i] * weight, kVoteCap);
    votes.push_back(make_vote(categories[i], "head:" + categories[i], score, Stage::BText));
  }
  return votes;
}

Result<TextHead> load_text_head(const std::filesystem::path& dir, const Taxonomy& taxonomy) {
  const models::ModelSpec& spec = models::text_model_spec(dir);
  return load_text_head(dir, taxonomy, spec, start_tokenizer_load(dir, spec));
}

// The tokenizer load must have been begun with the same dir and spec, or the ids would not belong
// to this model.
Result<TextHead> load_text_head(const std::filesystem::path& dir, const Taxonomy& taxonomy,
                                const models::ModelSpec& spec, TokenizerLoad tokenizer) {
  auto enc = load_text_encoder_for(dir, spec, std::move(tokenizer));
  if (!enc) return Err(enc.error());
  TextHead head{std::move(*enc), {}, {}, {}};
  head.version = head.encoder.model_version;
  const std::string fingerprint = head_fingerprint(taxonomy);
  const std::vector<const Category*> participating = participating_categories(taxonomy);
  const std::filesystem::path cache_path = dir / kHeadCacheFileName;

  // An unreadable, unparsable or unfitting cache is not an error: each case falls through to the
  // rebuild below.
  if (auto bytes = read_regular_file(cache_path, kMaxCacheDocumentBytes)) {
    if (auto cache = models::parse_cache_document(*bytes, kHeadCacheForm);
        cache && cache_fits(*cache, fingerprint, head.version, participating, head.encoder.width)) {
      head.categories = std::move(cache->names);
      head.centroids = std::move(cache->rows);
      return head;
    }
  }

  // Each category is one batch, so the prefix is prepared when the second category is embedded. An
  // error in one category ends the load, before anything is written to the cache.
  for (const Category* c : participating) {
    auto rows = embed_for_classification(head.encoder, c->prototypes);
    if (!rows) return Err(rows.error());
    if (rows->empty()) return Err("prototypes of " + c->id + " gave no embedding");
    head.categories.push_back(c->id);
    head.centroids.push_back(centroid(*rows, c->prototypes.size()));
  }
  const models::CacheDocument cache{fingerprint, head.version, head.categories, head.centroids};
  // The cache only saves the next load this work: a failed write is not reported.
  (void)write_file_atomically(cache_path, models::write_cache_document(cache, kHeadCacheForm));
  return head;
}

// The model runs twice because votes and the returned embedding use different prefixes. If the
// second run fails, the votes are dropped too.
Result<TextHeadScores> score_text_head(const TextHead& head, std::string_view text, float weight) {
  // Each input is capped once, inside encode_classification and encode_document, as
  // embed_for_classification and embed_documents cap their texts: capping the capped text again
  // would trim white space the cut left at its end. Only the kept bytes are copied, never the
  // whole item.
  auto e = encode_classification(head.encoder, text);
  if (!e) return Err(e.error());
  TextHeadScores out;
  out.votes = head_votes(head.categories, head.centroids, *e, weight);
  auto doc = encode_document(head.encoder, text);
  if (!doc) return Err(doc.error());
  out.embedding = std::move(*doc);
  return out;
}

// Gives the same kind of vector as score_text_head's embedding, without the classification run.
Result<Embedding> embed_item_text(const TextHead& head, std::string_view text) {
  return encode_document(head.encoder, text);
}

}  // namespace vesk::text_head
