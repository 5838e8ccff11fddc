#include "ocr/second_ocr.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "base/fs.h"
#include "base/module.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "ocr/ppocr_steps.h"

namespace vesk::ocr {
namespace {

// The module's functions (src/ocr/tesseract/tesseract_module.cpp).
using OpenFn = void* (*)(const char* datapath, char* error, size_t error_size);
using CloseFn = void (*)(void* engine);
using LineFn = void (*)(void* context, const char* utf8, size_t length);
using ReadFn = int (*)(void* engine, const unsigned char* rgb, int width, int height, LineFn line,
                       void* context, uint64_t* word_boxes, float* box_area, int64_t deadline_ms,
                       uint64_t max_components, char* error, size_t error_size);

struct TesseractModule {
  OpenFn open = nullptr;
  CloseFn close = nullptr;
  ReadFn read = nullptr;
};

Result<TesseractModule> tesseract_module() {
  static std::once_flag once;
  static Result<TesseractModule> module = Err("");
  std::call_once(once, [] {
    Result<void*> lib = open_program_module(kTesseractModule);
    if (!lib) {
      module = Err("cannot load " + std::string(kTesseractModule) + ": " + lib.error());
      return;
    }
    TesseractModule m;
    Result<void*> open = module_symbol(*lib, kTesseractModule, "vesk_tesseract_open");
    Result<void*> close = module_symbol(*lib, kTesseractModule, "vesk_tesseract_close");
    Result<void*> read = module_symbol(*lib, kTesseractModule, "vesk_tesseract_read_bounded");
    for (const Result<void*>* r : {&open, &close, &read}) {
      if (!*r) {
        module = Err("cannot load " + std::string(kTesseractModule) + ": " + r->error());
        return;
      }
    }
    m.open = reinterpret_cast<OpenFn>(*open);
    m.close = reinterpret_cast<CloseFn>(*close);
    m.read = reinterpret_cast<ReadFn>(*read);
    module = m;
  });
  return module;
}

// Collects the lines the module hands over: each without the line feed Tesseract ends it with,
// blank ones left out, joined by "\n".
struct Lines {
  std::string text;
  bool any = false;
  static void add(void* context, const char* utf8, size_t length) {
    auto& self = *static_cast<Lines*>(context);
    std::string_view line(utf8, length);
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (unicode::is_blank(line)) return;
    if (self.any) self.text += '\n';
    // Tesseract's text comes from its model's character set: UTF-8, but not checked by it.
    if (utf8::is_valid(line)) {
      self.text += line;
    } else {
      self.text += utf8::lossy(line);
    }
    self.any = true;
  }
};

}  // namespace

struct SecondOcrEngine::Handle {
  TesseractModule module;
  void* engine = nullptr;
  std::mutex lock;
  ~Handle() {
    if (engine) module.close(engine);
  }
};

Result<SecondOcrEngine> load_second_ocr_engine(const std::filesystem::path& cache_dir) {
  const std::filesystem::path model = cache_dir / kTesseractModelFile;
  // Tesseract's own report of a missing model goes to its discarded messages: check first so the
  // error names the file and the reason.
  {
    std::ifstream probe(model, std::ios::binary);
    if (!probe) return Err("load " + display_path(model) + ": " + std::strerror(errno));
  }
  Result<TesseractModule> module = tesseract_module();
  if (!module) return Err("ocr engine: " + module.error());
  auto handle = std::make_shared<SecondOcrEngine::Handle>();
  handle->module = *module;
  char error[512] = "";
  handle->engine = module->open(cache_dir.string().c_str(), error, sizeof error);
  if (handle->engine == nullptr) return Err("load " + display_path(model) + ": " + error);
  return SecondOcrEngine{std::move(handle), kSecondOcrVersion};
}

Status tesseract_module_status() {
  Result<TesseractModule> module = tesseract_module();
  if (!module) return Err(module.error());
  return {};
}

Result<OcrText> run_second_ocr(const SecondOcrEngine& engine, const Image& image,
                               const OcrLimits& limits) {
  if (image.width() > kTesseractMaxSide || image.height() > kTesseractMaxSide) {
    return Err("ocr input: image of " + std::to_string(image.width()) + " x " +
               std::to_string(image.height()) + " pixels (Tesseract reads at most " +
               std::to_string(kTesseractMaxSide) + " a side)");
  }
  if (image.empty()) return OcrText{};
  const Image converted = image.sample_type() == SampleType::U8 ? Image() : to_rgb8(image);
  const Image& rgb = image.sample_type() == SampleType::U8 ? image : converted;

  Lines lines;
  uint64_t word_boxes = 0;
  float area = 0.0f;
  char error[512] = "";
  int rc;
  {
    std::lock_guard<std::mutex> hold(engine.handle->lock);
    rc = engine.handle->module.read(engine.handle->engine, rgb.u8().data(), int(rgb.width()),
                                    int(rgb.height()), &Lines::add, &lines, &word_boxes, &area,
                                    int64_t(limits.deadline.count()), limits.max_components,
                                    error, sizeof error);
  }
  if (rc == 1) return Err(std::string("ocr input: ") + error);
  if (rc == 3) return Err(deadline_error(limits.deadline));
  if (rc != 0) return Err(std::string("ocr recognize: ") + error);
  OcrText out;
  out.text = std::move(lines.text);
  out.word_count = word_boxes;
  out.density = coverage(area, rgb.width(), rgb.height());
  return out;
}

}  // namespace vesk::ocr
