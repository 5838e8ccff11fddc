// The model manifest, the model cache directory and the presence tests.
//
// Every model vesk can fetch and load is one compiled-in `ModelSpec`: identity, role, version
// text, licence and its files. The files live flat in one per-user cache directory
// (`models_dir`). A model counts as downloaded when each of its files exists there with at least
// its minimum size; nothing here opens or hashes a file, touches the network or fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk::models {

namespace fs = std::filesystem;

// One file of a model.
struct ModelFile {
  // The file's name inside the cache directory (no subfolders).
  std::string_view name;
  // Where the file is fetched from: an absolute address, or a path beginning with "/" that is
  // resolved against the model host at the time of the download (see `file_url`).
  std::string_view url;
  // A cached file shorter than this counts as absent; a shorter download is rejected.
  uint64_t min_size;
};

// The most a download of one file may bring: kMaxSizeFactor times its minimum size, and never
// less than kMaxSizeFloor (the minimums of small files are loose lower bounds). A transfer that
// declares or sends more fails, so a host that never ends its body cannot fill the disk.
inline constexpr uint64_t kMaxSizeFactor = 4;
inline constexpr uint64_t kMaxSizeFloor = uint64_t{256} << 20;
constexpr uint64_t max_download_size(uint64_t min_size) {
  if (min_size <= kMaxSizeFloor / kMaxSizeFactor) return kMaxSizeFloor;
  return min_size > UINT64_MAX / kMaxSizeFactor ? UINT64_MAX : min_size * kMaxSizeFactor;
}

// One manifest entry.
struct ModelSpec {
  std::string_view id;
  std::string_view role;
  std::string_view version;  // "<name>@<variant>", copied into records by the loaders
  std::string_view licence;
  std::span<const ModelFile> files;  // in the order they are checked and fetched
};

// ---------------------------------------------------------------------------------------------
// Settings

// The model host's base address (scheme and host, no trailing slash): the environment variable
// VESK_MODEL_HOST when it is set to non-empty valid UTF-8, else the build's default.
std::string model_host();
// The absolute address of a manifest file: `file.url` itself when absolute, else the model
// host followed by it.
std::string file_url(const ModelFile& file);
// Path on the model host under which vesk's own files are served.
inline constexpr std::string_view kHostPrefix = "/kelvo-vesk/v1/";

// ---------------------------------------------------------------------------------------------
// The manifest

const ModelSpec& embeddinggemma_spec();   // "embeddinggemma-300m"
const ModelSpec& bge_small_spec();        // "bge-small-en-v1.5"
const ModelSpec& mobileclip2_spec();      // "mobileclip2-s2"
const ModelSpec& mobileclip2_text_spec(); // "mobileclip2-s2-text"
const ModelSpec& clip_b32_spec();         // "clip-vit-base-patch32"
const ModelSpec& ppocr_spec();            // "ppocrv6-mobile"
const ModelSpec& tesseract_spec();        // "tesseract" (the second OCR engine)
const ModelSpec& labeler_spec();          // "qwen3.5-0.8b"

// Every entry, in manifest order.
std::span<const ModelSpec* const> manifest();
// The core set, in download and status order: embeddinggemma-300m, mobileclip2-s2,
// ppocrv6-mobile, tesseract.
std::span<const ModelSpec* const> core_set();

// The ONNX runtime: not a manifest entry, but fixed data of the same kind.
inline constexpr std::string_view kOnnxRuntimeVersion = "1.24.2";
inline constexpr std::string_view kOnnxRuntimeProviders = "libonnxruntime_providers_shared.so";
inline constexpr uint64_t kOnnxRuntimeProvidersMinSize = 10'000;
// The files the runtime installation fetches, in order.
std::span<const ModelFile> onnxruntime_files();

// The image model's text tower: fetched only for a custom taxonomy, whose prompts it embeds
// (needs_text_tower).
inline constexpr std::string_view kTextTowerFile = "mobileclip2-s2.text.onnx";

// ---------------------------------------------------------------------------------------------
// Cache directory and presence tests

// The model cache directory: $KELVO_VESK_HOME/models when that variable is set (used unchanged,
// even when empty); else $LOCALAPPDATA, else $HOME/.cache, else ".", joined with
// "kelvo-vesk/models". A variable that is not valid UTF-8 counts as unset. Creates nothing.
fs::path models_dir();

// True when `dir/name` exists with at least `min_size` bytes.
bool file_present(const fs::path& dir, std::string_view name, uint64_t min_size);

bool is_model_downloaded(const fs::path& dir, const ModelSpec& spec);
// mobileclip2-s2 complete, or else clip-vit-base-patch32 complete.
bool image_model_downloaded(const fs::path& dir);
bool ppocr_downloaded(const fs::path& dir);
// embeddinggemma-300m when complete, else bge-small-en-v1.5 (present or not).
const ModelSpec& text_model_spec(const fs::path& dir);
// mobileclip2-s2 when complete, else clip-vit-base-patch32 (present or not).
const ModelSpec& image_model_spec(const fs::path& dir);
// A "taxonomy.json" exists in `dir` and the text tower is absent or short.
bool needs_text_tower(const fs::path& dir);

}  // namespace vesk::models
