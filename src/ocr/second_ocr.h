// The second OCR engine: Tesseract, used when the PP-OCR engine's files are incomplete or it
// fails to load.
//
// Tesseract runs from a module of its own (libvesk_tesseract.so, beside the program) that is
// opened by the first load, in a reader process that module starts for each engine at its first
// read, so a run that reads no image never starts Tesseract. Its model files
// sit flat in the model cache directory under the names Tesseract looks for: the English model
// "eng.traineddata" and the orientation-and-script model "osd.traineddata" (read only if
// orientation detection were turned on, which it is not). Pages are segmented automatically, as
// Tesseract's own command does by default.
//
// Nothing is printed: Tesseract's and Leptonica's messages are discarded. One engine reads one
// image at a time; concurrent calls on the same engine wait for each other.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"
#include "image/image.h"
#include "ocr/ocr_limits.h"
#include "ocr/ocr_text.h"

namespace vesk::ocr {

// The short name used in messages, and the version text records carry.
inline constexpr const char* kSecondOcrName = "tesseract";
inline constexpr const char* kSecondOcrVersion = "tesseract-2024";
// The engine's files in the model cache directory.
inline constexpr const char* kTesseractModelFile = "eng.traineddata";
inline constexpr const char* kTesseractOsdFile = "osd.traineddata";
// The module that holds the engine.
inline constexpr const char* kTesseractModule = "libvesk_tesseract.so";
// Tesseract keeps coordinates in 16 bits: a wider or taller image is refused.
inline constexpr uint32_t kTesseractMaxSide = 32767;

struct SecondOcrEngine {
  struct Handle;  // the started Tesseract engine and the lock that serialises its use
  std::shared_ptr<Handle> handle;
  std::string version;
};

// Makes the engine for the English model in `cache_dir`; its reader process, which loads
// Tesseract and the model, starts at the first read (or start_second_ocr). Errors: "load {path}:
// {why}" when the model file cannot be read, "ocr engine: {why}" when the module cannot be
// loaded.
Result<SecondOcrEngine> load_second_ocr_engine(const std::filesystem::path& cache_dir);

// Starts the engine's reader now, unless one runs: the error "load {path}: {why}" when it cannot
// start (Tesseract refuses the model, the reader program is missing ...).
Status start_second_ocr(const SecondOcrEngine& engine);

// Loads the engine's module if no call has yet; the error "cannot load libvesk_tesseract.so:
// {why}" when it cannot be used. Prints nothing.
Status tesseract_module_status();

// Reads one image. `text`: the non-blank lines as Tesseract renders them (without the line
// feed it ends each line with), in its reading order, joined by "\n"; `word_count`: the number
// of word boxes found; `density`: their summed area over the image's area, clamped to [0, 1].
// The image read is ocr_copy's (reduced past `limits.max_pixels`; the counts and the density are
// of that copy). Errors: "ocr input: {why}" for an image Tesseract cannot take (a side of the copy
// above kTesseractMaxSide, more connected components than the limit), "ocr recognize: {why}"
// when recognition fails ("ocr recognize: stopped at the memory limit of 192 MiB" when the reader
// would pass its memory cap), "load {path}: {why}" when the engine's reader cannot start (each
// read with none running tries again), deadline_error when the time limit ends the read
// (ocr/ocr_limits.h). The legibility filter is not applied here.
Result<OcrText> run_second_ocr(const SecondOcrEngine& engine, const Image& image,
                               const OcrLimits& limits = {});

}  // namespace vesk::ocr
