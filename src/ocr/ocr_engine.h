// The OCR engine a pipeline reads images with, chosen once when the pipeline loads.
//
// The PP-OCR engine on the ONNX runtime (ocr/ppocr.h) is preferred. When its files are not all
// in the model cache the second engine (Tesseract, ocr/second_ocr.h) is loaded without a word;
// when they are but PP-OCR fails to load, one line on standard error says so before Tesseract
// is loaded. run_ocr reads an image with whichever engine was chosen, within the work bounds of
// ocr/ocr_limits.h, and drops results with fewer than three letters or digits.
//
//   Result<OcrEngine> engine = load_ocr_engine(cache_dir);
//   if (engine) { Result<ocr::OcrText> text = run_ocr(*engine, image); ... }
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "base/result.h"
#include "image/image.h"
#include "ocr/ocr_text.h"
#include "ocr/ppocr.h"
#include "ocr/second_ocr.h"

namespace vesk {

struct OcrEngine {
  std::variant<ocr::PpOcrEngine, ocr::SecondOcrEngine> engine;

  // "ppocrv6-mobile@small" or "tesseract-2024": what records report for OCR.
  const std::string& version() const;
};

// PP-OCR when its three files are complete and it loads; otherwise Tesseract. When the PP-OCR
// files are complete but fail to load, writes "PP-OCRv6 load failed, falling back to
// tesseract: {error}" and a line feed to standard error first. Fails with Tesseract's load error
// (the PP-OCR error is not part of it).
Result<OcrEngine> load_ocr_engine(const std::filesystem::path& cache_dir);

// The chosen engine's reading of the image within `limits` (ocr/ocr_limits.h), or the empty text
// when it holds fewer than three letters or digits. An engine error, an overrun included, is
// returned unchanged.
Result<ocr::OcrText> run_ocr(const OcrEngine& engine, const Image& image,
                             const ocr::OcrLimits& limits = {});

}  // namespace vesk
