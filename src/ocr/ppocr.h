// The PP-OCR engine: text detection and line recognition on the ONNX runtime.
//
// Loading opens the detection and recognition models as OCR sessions (two intra-operator
// threads each) and reads the keys file, one recognition class per line, entry 0 standing for
// the CTC blank. Running reads one decoded image with the steps of ocr/ppocr_steps.h: detect at
// most 960 pixels on the longer side, close and split the text map into regions, recognise each
// padded crop of the full-resolution image as one 48-pixel-high line, keep the lines that
// score at least 0.5 and are not blank, and join them in reading order.
//
// The engine is read-only once loaded; each run allocates its own maps, crops and tensors.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "image/image.h"
#include "ocr/ocr_limits.h"
#include "ocr/ocr_text.h"
#include "onnx/session.h"

namespace vesk::ocr {

// The engine's files in the model cache directory, and its version text.
inline constexpr const char* kPpOcrDetectionFile = "ppocrv6-det.onnx";
inline constexpr const char* kPpOcrRecognitionFile = "ppocrv6-rec.onnx";
inline constexpr const char* kPpOcrKeysFile = "ppocrv6-keys.txt";
inline constexpr const char* kPpOcrVersion = "ppocrv6-mobile@small";

// The largest keys file read.
inline constexpr uint64_t kMaxKeysFileBytes = 64ull << 20;

struct PpOcrEngine {
  onnx::Session detection;
  onnx::Session recognition;
  std::vector<std::string> keys;
  std::string version;
};

// Starts the ONNX runtime from `cache_dir` if needed (its start error otherwise), then loads the
// three files from `cache_dir`.
Result<PpOcrEngine> load_ppocr(const std::filesystem::path& cache_dir);

// Loads from explicit paths; the runtime must already be started. Errors: "load {path}: {why}"
// for a model that cannot be opened or a keys file that is missing, unreadable or not UTF-8.
Result<PpOcrEngine> load_ppocr_files(const std::filesystem::path& detection,
                                     const std::filesystem::path& recognition,
                                     const std::filesystem::path& keys);

// Reads the text of one image (ocr_copy's, reduced past `limits.max_pixels`). A runtime failure (building a tensor, running a model, reading
// an output) or an output of an unexpected shape ends the call with that message; so does the
// time limit (deadline_error), checked before each line is recognised and at the end. An image
// without text is the empty OcrText, not an error. The legibility filter is not applied here.
Result<OcrText> run_ppocr(const PpOcrEngine& engine, const Image& image,
                          const OcrLimits& limits = {});

}  // namespace vesk::ocr
