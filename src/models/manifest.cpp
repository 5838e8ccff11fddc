/*
 * Holds the compiled-in tables of model files and works out where a file is fetched from, where it
 * is cached and whether enough of it is there. File tables are wrapped in specs, and the specs are
 * listed by pointer in two arrays. All of this is constant data with static storage, so the spans
 * and references handed out stay valid for the whole run. The size tests on model files all come
 * down to file_present. No result is kept here between calls, so an answer can change once a
 * download finishes.
 */
#include "models/manifest.h"

#include <array>
#include <cstdlib>
#include <system_error>

#include "base/env.h"
#include "base/fs.h"
#include "base/utf8.h"
#include "onnx/library.h"

// Addresses of the CLIP ViT-B/32 files on the public model hub (the ONNX conversion of that
// model, main revision). Overridable at build time.
#ifndef VESK_CLIP_MODEL_URL
#define VESK_CLIP_MODEL_URL \
  "https://huggingface.co/Xenova/clip-vit-base-patch32/resolve/main/onnx/model_quantized.onnx"
#endif
#ifndef VESK_CLIP_TOKENIZER_URL
#define VESK_CLIP_TOKENIZER_URL \
  "https://huggingface.co/Xenova/clip-vit-base-patch32/resolve/main/tokenizer.json"
#endif
#ifndef VESK_MODEL_HOST_DEFAULT
// Returned as it stands, without the slash trimming an environment value gets, so an override must
// not end in "/": hosted paths already begin with one.
#define VESK_MODEL_HOST_DEFAULT "https://models.kelvo.invalid"
#endif

namespace vesk::models {
namespace {

// Files served by the model host: the address is the host, kHostPrefix and the name.
#define HOSTED(file, size) \
  ModelFile { file, "/kelvo-vesk/v1/" file, size }

// The macro joins string literals at compile time, which a string_view constant cannot do, so it
// spells the prefix out; a change to kHostPrefix must be made in both places.
constexpr ModelFile kGemmaFiles[] = {
    HOSTED("embeddinggemma-300m.int8.onnx", 400'000),
    HOSTED("model_quantized.onnx_data", 250'000'000),
    HOSTED("embeddinggemma-300m.tokenizer.json", 10'000'000),
};
constexpr ModelFile kBgeFiles[] = {
    HOSTED("bge-small-en-v1.5.int8.onnx", 10'000'000),
    HOSTED("bge-small-en-v1.5.tokenizer.json", 100'000),
};
constexpr ModelFile kMobileClipFiles[] = {
    HOSTED("mobileclip2-s2.vision.onnx", 60'000'000),
    HOSTED("mobileclip2-s2.tokenizer.json", 1'000'000),
};
// needs_text_tower takes its minimum size from entry 0 but its file name from kTextTowerFile, so
// the tower must stay first and the two names must agree.
constexpr ModelFile kMobileClipTextFiles[] = {
    HOSTED("mobileclip2-s2.text.onnx", 200'000'000),
};
// These addresses are absolute, so file_url returns them unchanged and VESK_MODEL_HOST has no
// effect on them.
constexpr ModelFile kClipFiles[] = {
    {"clip-vit-base-patch32.int8.onnx", VESK_CLIP_MODEL_URL, 50'000'000},
    {"clip-vit-base-patch32.tokenizer.json", VESK_CLIP_TOKENIZER_URL, 500'000},
};
constexpr ModelFile kPpOcrFiles[] = {
    HOSTED("ppocrv6-det.onnx", 5'000'000),
    HOSTED("ppocrv6-rec.onnx", 15'000'000),
    HOSTED("ppocrv6-keys.txt", 50'000),
};
// Tesseract has no separate detection model: its automatic page segmentation uses the English
// recognition model together with the orientation-and-script model. The names are the ones
// Tesseract looks for in its data directory.
constexpr ModelFile kTesseractFiles[] = {
    HOSTED("eng.traineddata", 1'000'000),
    HOSTED("osd.traineddata", 1'000'000),
};
// The minimums also set the download ceiling through max_download_size: 430'000'000 allows
// 1'720'000'000 bytes, while 60'000'000 is below 67'108'864 (a quarter of the floor) and so gets
// the floor of 268'435'456.
constexpr ModelFile kLabelerFiles[] = {
    HOSTED("qwen35-decoder-merged.q4f16.onnx", 1'000'000),
    HOSTED("decoder_model_merged_q4f16.onnx_data", 430'000'000),
    HOSTED("qwen35-embed-tokens.q4f16.onnx", 1'000),
    HOSTED("embed_tokens_q4f16.onnx_data", 145'000'000),
    HOSTED("qwen35-vision-encoder.q4f16.onnx", 200'000),
    HOSTED("vision_encoder_q4f16.onnx_data", 60'000'000),
    HOSTED("qwen35-tokenizer.json", 18'000'000),
};
constexpr ModelFile kRuntimeFiles[] = {
    HOSTED("libonnxruntime.so", onnx::kOnnxRuntimeLibraryMinSize),
    HOSTED("libonnxruntime_providers_shared.so", kOnnxRuntimeProvidersMinSize),
};
#undef HOSTED

constexpr ModelSpec kGemma{"embeddinggemma-300m", "text-embedding",
                           "embeddinggemma-300m@int8-mrl256", "Gemma", kGemmaFiles};
constexpr ModelSpec kBge{"bge-small-en-v1.5", "text-embedding", "bge-small-en-v1.5@int8", "MIT",
                         kBgeFiles};
constexpr ModelSpec kMobileClip{"mobileclip2-s2", "image-zeroshot", "mobileclip2-s2@fp16-vision",
                                "Apple ASCL / MIT (open_clip)", kMobileClipFiles};
constexpr ModelSpec kMobileClipText{"mobileclip2-s2-text", "image-prompt-encoder",
                                    "mobileclip2-s2@fp32-text", "Apple ASCL / MIT (open_clip)",
                                    kMobileClipTextFiles};
constexpr ModelSpec kClip{"clip-vit-base-patch32", "image-zeroshot", "clip-vit-base-patch32@int8",
                          "MIT", kClipFiles};
constexpr ModelSpec kPpOcr{"ppocrv6-mobile", "ocr", "ppocrv6-mobile@small",
                           "Apache-2.0 (PaddleOCR)", kPpOcrFiles};
constexpr ModelSpec kTesseract{"tesseract", "ocr", "tesseract-2024",
                               "Apache-2.0 (tesseract-ocr/tessdata_fast)", kTesseractFiles};
constexpr ModelSpec kLabeler{"qwen3.5-0.8b", "vision-language (labeling)", "qwen3.5-0.8b@q4f16",
                             "Apache-2.0", kLabelerFiles};

// The count is explicit: an extra entry without a higher count does not compile, but a count left
// too high would fill the rest with null pointers.
constexpr std::array<const ModelSpec*, 8> kManifest = {
    &kGemma, &kBge, &kMobileClip, &kMobileClipText, &kClip, &kPpOcr, &kTesseract, &kLabeler};
// The text tower is left out because it is wanted only when needs_text_tower says so.
constexpr std::array<const ModelSpec*, 4> kCoreSet = {&kGemma, &kMobileClip, &kPpOcr,
                                                      &kTesseract};

}  // namespace

std::string model_host() {
  if (auto v = env_text("VESK_MODEL_HOST"); v && !v->empty()) {
    std::string host = *v;
    while (!host.empty() && host.back() == '/') host.pop_back();
    return host;
  }
  return VESK_MODEL_HOST_DEFAULT;
}

std::string file_url(const ModelFile& file) {
  // The emptiness test must come first, since front() on an empty view is undefined.
  if (!file.url.empty() && file.url.front() == '/') return model_host() + std::string(file.url);
  return std::string(file.url);
}

const ModelSpec& embeddinggemma_spec() { return kGemma; }
const ModelSpec& bge_small_spec() { return kBge; }
const ModelSpec& mobileclip2_spec() { return kMobileClip; }
const ModelSpec& mobileclip2_text_spec() { return kMobileClipText; }
const ModelSpec& clip_b32_spec() { return kClip; }
const ModelSpec& ppocr_spec() { return kPpOcr; }
const ModelSpec& tesseract_spec() { return kTesseract; }
const ModelSpec& labeler_spec() { return kLabeler; }

std::span<const ModelSpec* const> manifest() { return kManifest; }
std::span<const ModelSpec* const> core_set() { return kCoreSet; }
std::span<const ModelFile> onnxruntime_files() { return kRuntimeFiles; }

fs::path models_dir() {
  if (auto home = env_text("KELVO_VESK_HOME")) return fs::path(*home) / "models";
  fs::path base;
  // Being set is what counts, not being non-empty: an empty LOCALAPPDATA still wins over HOME and
  // gives the relative path "kelvo-vesk/models".
  if (auto local = env_text("LOCALAPPDATA")) {
    base = *local;
  } else if (auto home = env_text("HOME")) {
    base = fs::path(*home) / ".cache";
  } else {
    base = ".";
  }
  return base / "kelvo-vesk" / "models";
}

bool file_present(const fs::path& dir, std::string_view name, uint64_t min_size) {
  auto size = file_size_of(dir / name);
  // A size that could not be obtained counts as absent, even when min_size is 0.
  return size && *size >= min_size;
}

bool is_model_downloaded(const fs::path& dir, const ModelSpec& spec) {
  for (const ModelFile& f : spec.files) {
    if (!file_present(dir, f.name, f.min_size)) return false;
  }
  return true;
}

bool image_model_downloaded(const fs::path& dir) {
  return is_model_downloaded(dir, kMobileClip) || is_model_downloaded(dir, kClip);
}

bool ppocr_downloaded(const fs::path& dir) { return is_model_downloaded(dir, kPpOcr); }

// The fallback is returned without a look at its files, so a caller about to load it must still
// check is_model_downloaded.
const ModelSpec& text_model_spec(const fs::path& dir) {
  return is_model_downloaded(dir, kGemma) ? kGemma : kBge;
}

const ModelSpec& image_model_spec(const fs::path& dir) {
  return is_model_downloaded(dir, kMobileClip) ? kMobileClip : kClip;
}

bool needs_text_tower(const fs::path& dir) {
  std::error_code ec;
  // symlink_status does not follow links, so a taxonomy.json link whose target is gone still
  // counts as existing. Lookup errors go into ec instead of being thrown.
  const bool has_taxonomy = fs::exists(fs::symlink_status(dir / "taxonomy.json", ec));
  if (!has_taxonomy) return false;
  return !file_present(dir, kTextTowerFile, kMobileClipTextFiles[0].min_size);
}

}  // namespace vesk::models
