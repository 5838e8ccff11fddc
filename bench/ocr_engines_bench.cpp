// Reads images with both OCR engines and prints, per engine and image, the median time of a few
// runs and the text read. bench/ocr_vs_tesseract.py drives it and scores the texts.
//
// Usage: ocr_engines_bench DET.onnx REC.onnx KEYS.txt TESSDATA_DIR RUNS IMAGE...
// Output, one line per engine and image: engine TAB image TAB milliseconds TAB text, with
// backslash, tab and line feed in the text written as \\, \t and \n.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "base/fs.h"
#include "image/image.h"
#include "ocr/ocr_engine.h"
#include "onnx/runtime.h"

namespace {

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s DET REC KEYS TESSDATA RUNS IMAGE...\n", argv[0]);
    return 2;
  }
  if (vesk::Status st = vesk::onnx::onnxruntime_once("/nonexistent"); !st) {
    std::fprintf(stderr, "onnxruntime: %s\n", st.error().c_str());
    return 1;
  }
  std::vector<vesk::OcrEngine> engines;
  auto pp = vesk::ocr::load_ppocr_files(argv[1], argv[2], argv[3]);
  if (!pp) {
    std::fprintf(stderr, "ppocr: %s\n", pp.error().c_str());
    return 1;
  }
  engines.push_back(vesk::OcrEngine{std::move(*pp)});
  auto tess = vesk::ocr::load_second_ocr_engine(argv[4]);
  if (!tess) {
    std::fprintf(stderr, "tesseract: %s\n", tess.error().c_str());
    return 1;
  }
  engines.push_back(vesk::OcrEngine{std::move(*tess)});
  const int runs = std::max(1, std::atoi(argv[5]));
  for (int i = 6; i < argc; ++i) {
    auto bytes = vesk::read_file(argv[i]);
    if (!bytes) {
      std::fprintf(stderr, "%s: %s\n", argv[i], bytes.error().c_str());
      return 1;
    }
    auto image = vesk::decode_image(
        std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
    if (!image) {
      std::fprintf(stderr, "%s: %s\n", argv[i], image.error().c_str());
      return 1;
    }
    for (const vesk::OcrEngine& engine : engines) {
      std::vector<double> ms;
      std::string text;
      for (int r = 0; r < runs; ++r) {
        auto start = std::chrono::steady_clock::now();
        auto got = vesk::run_ocr(engine, *image);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                               start).count());
        text = got ? got->text : "<error: " + got.error() + ">";
      }
      std::sort(ms.begin(), ms.end());
      std::printf("%s\t%s\t%.1f\t%s\n", engine.version().c_str(), argv[i], ms[ms.size() / 2],
                  escaped(text).c_str());
    }
  }
  return 0;
}
