// Fetching models and the ONNX runtime library into the model cache directory.
//
// Each file is fetched with one GET into a temporary file of its own beside its destination (the
// name with its extension replaced by a random part and ".part") and moved into place only when
// complete, at least its minimum size, at most its maximum (max_download_size in manifest.h) and,
// for the runtime library, matching its pinned SHA-256;
// a failed download leaves no temporary file. Files already present with their minimum size are
// not fetched again. Downloads into one cache folder run one at a time: they hold an advisory
// lock on a file in it, and one that finds the lock taken waits (with a notice), then fetches
// only what is still missing. Progress lines go to standard error unless quiet. Proxies come from
// the usual environment variables; certificates are verified; a transfer that receives no byte
// for the stall limit, or less than kMinBytesPerSecond a second over a span of that length,
// fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "models/manifest.h"

namespace vesk::models {

// SHA-256 of libonnxruntime.so 1.24.2 (linux x64), checked before it is moved into place.
inline constexpr std::string_view kOnnxRuntimeSha256 =
    "828f6c7ba0488d63a4342d5bf43e011f023182e95da74df6a51b5f5480b4f87e";

// Seconds without a received byte after which a transfer fails.
inline constexpr unsigned kDefaultStallSeconds = 60;
// The least a transfer must receive a second, on average over each span of the stall limit
// (measured from the first byte of the headers, and again from the first byte of the body): a
// server that drips a byte now and then never trips the stall limit.
inline constexpr uint64_t kMinBytesPerSecond = 1000;

struct DownloadOptions {
  // No progress lines or notices at all.
  bool quiet = false;
  // The stall limit, and the span over which the rate is measured.
  unsigned stall_seconds = kDefaultStallSeconds;
  // Where progress lines go (each call gets one whole line with its newline). Unset: standard
  // error.
  std::function<void(std::string_view)> print;
  // Whether a runtime library beside the running executable counts as installed.
  bool search_beside_exe = true;
};

// The lock file in a cache folder.
inline constexpr std::string_view kDownloadLockName = ".download.lock";
// Temporary names of a download: temp_download_prefix, 16 random hexadecimal digits, kTempSuffix.
inline constexpr std::string_view kTempSuffix = ".part";
// The destination's file name without its last extension, and a dot: "eng.traineddata" gives
// "eng.", "LICENSE" gives "LICENSE.".
std::string temp_download_prefix(const std::filesystem::path& destination);

// One GET of `url` into `destination`, without the cache lock (the callers below take it). The
// transfer stops as soon as the response declares more than `max_size` bytes or its body runs
// past them. Errors (without the "download {url}: " context): the HTTP client's description,
// "write {destination}: {why}" for file trouble, "file too small ({} bytes, expected ≥ {})",
// "file too large ({} bytes, expected ≤ {})" for a declared length, "file too large (more than
// {} bytes)" for a body without one, a digest mismatch when `sha256` is given, "no data received
// for {} s" for a stalled transfer and "less than 1000 bytes/s received for {} s" for a slow one.
Status download_file(const std::string& url, const std::filesystem::path& destination,
                     uint64_t min_size, uint64_t max_size, const DownloadOptions& opts = {},
                     std::optional<std::string_view> sha256 = std::nullopt);

// Fetches every file of `spec` that is absent or short, in manifest order, holding the cache
// lock. Errors: "create {dir}: {why}", "lock {file}: {why}", "download {url}: {why}".
Status download_model(const std::filesystem::path& dir, const ModelSpec& spec,
                      const DownloadOptions& opts = {});

// Makes the runtime library present (nothing happens when it already is, in the cache or beside
// the executable). Errors as download_model, and "onnxruntime download did not produce
// libonnxruntime.so".
Status install_onnxruntime(const std::filesystem::path& dir, const DownloadOptions& opts = {});

// The runtime, then embeddinggemma-300m, mobileclip2-s2, ppocrv6-mobile and tesseract, then the
// MobileCLIP2 text tower when a custom taxonomy needs it. Stops at the first error.
Status download_core_models(const std::filesystem::path& dir, const DownloadOptions& opts = {});
// The runtime, then the labeler model.
Status download_labeler_model(const std::filesystem::path& dir, const DownloadOptions& opts = {});

// Percentage lines of one transfer: given the running total after a chunk, the line to print
// (with its newline) when the percentage has grown by 10 or more since the last line printed.
class ProgressMeter {
 public:
  explicit ProgressMeter(std::optional<uint64_t> length) : length_(length) {}
  std::optional<std::string> on_chunk(uint64_t total);

 private:
  std::optional<uint64_t> length_;
  uint64_t last_ = 0;
};

// Decimal megabytes with one decimal: 2500000 -> "2.5".
std::string megabytes(uint64_t bytes);

// Parses a content-length header value: unsigned decimal digits with an optional leading "+".
std::optional<uint64_t> parse_content_length(std::string_view value);

}  // namespace vesk::models
