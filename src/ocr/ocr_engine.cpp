/*
 * Keeps the loaded engine in a variant, so that later calls dispatch on its type and never choose
 * again. A failed PP-OCR load is only logged, while a failed second load ends the call. Read
 * errors bypass the legibility filter.
 */
#include "ocr/ocr_engine.h"

#include "base/standard_error.h"
#include "models/manifest.h"

namespace vesk {

const std::string& OcrEngine::version() const {
  // The lambda's return type must be spelled out as a reference: a deduced one would be a
  // std::string copy, and version() would return a reference to a dead temporary.
  return std::visit([](const auto& e) -> const std::string& { return e.version; }, engine);
}

Result<OcrEngine> load_ocr_engine(const std::filesystem::path& cache_dir) {
  if (models::ppocr_downloaded(cache_dir)) {
    Result<ocr::PpOcrEngine> ppocr = ocr::load_ppocr(cache_dir);
    if (ppocr) return OcrEngine{std::move(*ppocr)};
    write_stderr("PP-OCRv6 load failed, falling back to " + std::string(ocr::kSecondOcrName) +
                 ": " + ppocr.error() + "\n");
  }
  Result<ocr::SecondOcrEngine> second = ocr::load_second_ocr_engine(cache_dir);
  if (!second) return Err(second.error());
  return OcrEngine{std::move(*second)};
}

Result<ocr::OcrText> run_ocr(const OcrEngine& engine, const Image& image,
                             const ocr::OcrLimits& limits) {
  Result<ocr::OcrText> read = std::visit(
      [&](const auto& e) -> Result<ocr::OcrText> {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, ocr::PpOcrEngine>) {
          return ocr::run_ppocr(e, image, limits);
        } else {
          return ocr::run_second_ocr(e, image, limits);
        }
      },
      engine.engine);
  if (!read) return Err(read.error());
  return ocr::keep_if_legible(std::move(*read));
}

}  // namespace vesk
