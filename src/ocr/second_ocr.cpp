#include "ocr/second_ocr.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>

#include "base/fs.h"
#include "base/module.h"
#include "base/thread_annotations.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "ocr/ppocr_steps.h"
#include "ocr/tesseract/tesseract_module.h"

namespace vesk::ocr {
namespace {

// The engine's module (src/ocr/tesseract/), loaded with the first engine.
ProgramModule<VeskTesseractModule>& tesseract_module() {
  static ProgramModule<VeskTesseractModule> module(kTesseractModule, "ocr engine",
                                                   kTesseractModuleInterface);
  return module;
}

// Collects the lines the module hands over: each without the line feed Tesseract ends it with,
// blank ones left out, joined by "\n".
struct Lines {
  std::string text;
  bool any = false;
  bool out_of_memory = false;

  // Called by the module: a failed allocation is kept, and reported once the read returns.
  static void add(void* context, const char* utf8, size_t length) noexcept {
    auto& self = *static_cast<Lines*>(context);
    if (self.out_of_memory) return;
    try {
      self.append(std::string_view(utf8, length));
    } catch (const std::bad_alloc&) {
      self.out_of_memory = true;
    }
  }

  void append(std::string_view line) {
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (unicode::is_blank(line)) return;
    if (any) text += '\n';
    // Tesseract's text comes from its model's character set: UTF-8, but not checked by it.
    if (utf8::is_valid(line)) {
      text += line;
    } else {
      text += utf8::lossy(line);
    }
    any = true;
  }
};

}  // namespace

struct SecondOcrEngine::Handle {
  const VeskTesseractModule* module = nullptr;
  std::string model;  // the model file, as messages show it
  Mutex lock;
  void* engine GUARDED_BY(lock) = nullptr;  // Tesseract reads one page at a time
  ~Handle() {
    if (engine) module->close(engine);
  }
  // The error of a reader that did not start, for the module's message `why`.
  std::string start_error(const char* why) const {
    return "load " + model + ": " + utf8::lossy(why);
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
  Result<const VeskTesseractModule*> module = tesseract_module().table();
  if (!module) return Err("ocr engine: " + module.error());
  auto handle = std::make_shared<SecondOcrEngine::Handle>();
  handle->module = *module;
  handle->model = display_path(model);
  char error[512] = "";
  void* opened = (*module)->open(cache_dir.string().c_str(), error, sizeof error);
  if (opened == nullptr) return Err(handle->start_error(error));
  {
    MutexLock hold(handle->lock);
    handle->engine = opened;
  }
  return SecondOcrEngine{std::move(handle), kSecondOcrVersion};
}

Status start_second_ocr(const SecondOcrEngine& engine) {
  char error[512] = "";
  int rc;
  {
    MutexLock hold(engine.handle->lock);
    rc = engine.handle->module->start(engine.handle->engine, error, sizeof error);
  }
  if (rc != VESK_TESSERACT_DONE) return Err(engine.handle->start_error(error));
  return {};
}

Status tesseract_module_status() {
  if (Result<const VeskTesseractModule*> module = tesseract_module().table(); !module) {
    return Err(module.error());
  }
  return {};
}

Result<OcrText> run_second_ocr(const SecondOcrEngine& engine, const Image& image,
                               const OcrLimits& limits) {
  const std::optional<Image> copy = ocr_copy(image, limits.max_pixels);
  const Image& rgb = copy ? *copy : image;
  if (rgb.width() > kTesseractMaxSide || rgb.height() > kTesseractMaxSide) {
    return Err("ocr input: image of " + std::to_string(rgb.width()) + " x " +
               std::to_string(rgb.height()) + " pixels (Tesseract reads at most " +
               std::to_string(kTesseractMaxSide) + " a side)");
  }
  if (rgb.empty()) return OcrText{};

  Lines lines;
  uint64_t word_boxes = 0;
  float area = 0.0f;
  char error[512] = "";
  int rc;
  {
    MutexLock hold(engine.handle->lock);
    rc = engine.handle->module->read(engine.handle->engine, rgb.u8().data(), int(rgb.width()),
                                    int(rgb.height()), &Lines::add, &lines, &word_boxes, &area,
                                    int64_t(limits.deadline.count()), limits.max_components,
                                    error, sizeof error);
  }
  // Memory running out is the item's error, as anywhere else in its classification.
  if (lines.out_of_memory) throw std::bad_alloc();
  if (rc == VESK_TESSERACT_REFUSED) return Err("ocr input: " + utf8::lossy(error));
  if (rc == VESK_TESSERACT_DEADLINE) return Err(deadline_error(limits.deadline));
  if (rc == VESK_TESSERACT_NOT_STARTED) return Err(engine.handle->start_error(error));
  if (rc != VESK_TESSERACT_DONE) return Err("ocr recognize: " + utf8::lossy(error));
  OcrText out;
  out.text = std::move(lines.text);
  out.word_count = word_boxes;
  out.density = coverage(area, rgb.width(), rgb.height());
  return out;
}

}  // namespace vesk::ocr
