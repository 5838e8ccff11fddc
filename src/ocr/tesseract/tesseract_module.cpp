// The second OCR engine on Tesseract, built as a module of its own (libvesk_tesseract.so) that
// the program loads when a pipeline asks for it: Tesseract, Leptonica and the libraries they
// pull in then cost nothing to the runs that never read an image with it.
//
// Its table (tesseract_module.h) holds open, read and close (see src/ocr/second_ocr.cpp for
// their use).
//
// Nothing reaches the standard streams: Tesseract's own messages go to its debug file, which is
// set to /dev/null before the engine starts, and Leptonica's to a handler that drops them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <dlfcn.h>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include "base/module_interface.h"
#include "ocr/tesseract/tesseract_module.h"

namespace {

void drop_leptonica_message(const char*) {}

// Leptonica's messages are dropped, process-wide, before the first engine starts.
void prepare_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    leptSetStderrHandler(drop_leptonica_message);
    setMsgSeverity(L_SEVERITY_NONE);
  });
}

// Tesseract's OpenMP regions run on the calling thread alone. Its worker threads spin while they
// wait, and on a machine whose cores are busy a small image then takes seconds instead of
// milliseconds. The setting belongs to the calling thread, so each call makes it. The OpenMP
// runtime is the one Tesseract was built with, already loaded with it (none: nothing to do).
using SetMaxActiveLevels = void (*)(int);

SetMaxActiveLevels openmp_max_active_levels() {
  static SetMaxActiveLevels fn = [] {
    void* gomp = dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (gomp == nullptr) return SetMaxActiveLevels(nullptr);
    return reinterpret_cast<SetMaxActiveLevels>(dlsym(gomp, "omp_set_max_active_levels"));
  }();
  return fn;
}

void single_threaded_openmp() {
  if (SetMaxActiveLevels set = openmp_max_active_levels()) set(0);
}

void set_error(char* error, size_t size, const std::string& text) {
  vesk::copy_module_message(error, size, text.c_str());
}

// Tesseract assumes this resolution for images that declare none; setting it up front keeps
// the engine from warning about a missing one.
constexpr int kSourceResolution = 70;

struct Engine {
  tesseract::TessBaseAPI api;
};

// Tesseract's recognition asks this before each line whether to stop.
struct Deadline {
  std::chrono::steady_clock::time_point end;
  bool hit = false;
  bool passed() const { return std::chrono::steady_clock::now() >= end; }
  static bool stop(void* self, int /*words*/) {
    auto& d = *static_cast<Deadline*>(self);
    d.hit = d.hit || d.passed();
    return d.hit;
  }
};

// The 8-connected components of Tesseract's black-and-white rendering of the image set last
// (which its layout analysis then reuses), or -1 when there is none.
int64_t count_components(tesseract::TessBaseAPI& api) {
  Pix* binary = api.GetThresholdedImage();
  if (binary == nullptr) return -1;
  l_int32 count = 0;
  const bool failed = pixCountConnComp(binary, 8, &count) != 0;
  pixDestroy(&binary);
  return failed ? -1 : count;
}

// Starts the engine; the table's open.
void* open_engine(const char* datapath, char* error, size_t error_size) {
  prepare_libraries();
  single_threaded_openmp();
  auto engine = std::make_unique<Engine>();
  // Both are set before the first call that can print (Init itself reports load problems).
  engine->api.SetVariable("debug_file", "/dev/null");
  std::string dir = datapath;
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  if (engine->api.Init(dir.c_str(), "eng", tesseract::OEM_DEFAULT) != 0) {
    set_error(error, error_size, "Tesseract cannot start with this model");
    return nullptr;
  }
  engine->api.SetVariable("debug_file", "/dev/null");
  engine->api.SetPageSegMode(tesseract::PSM_AUTO);
  // Table detection makes layout analysis take minutes on a screen of spreadsheet cells (seven
  // minutes for 3,680 cells on a 4K screenshot, three seconds without it) and it cannot be
  // stopped there; without it the cells are still read, as text blocks.
  engine->api.SetVariable("textord_tabfind_find_tables", "0");
  return engine.release();
}

// Reads one image; the table's read.
int read_image(void* handle, const unsigned char* rgb, int width, int height,
               void (*line)(void* context, const char* utf8, size_t length), void* context,
               uint64_t* word_boxes, float* box_area, int64_t deadline_ms, uint64_t max_components,
               char* error, size_t error_size) {
  Deadline deadline{std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms)};
  auto* engine = static_cast<Engine*>(handle);
  *word_boxes = 0;
  *box_area = 0.0f;
  if (width <= 0 || height <= 0 || width > INT32_MAX / 3) {
    set_error(error, error_size, "image of " + std::to_string(width) + " x " +
                                     std::to_string(height) + " pixels");
    return VESK_TESSERACT_REFUSED;
  }
  single_threaded_openmp();
  tesseract::TessBaseAPI& api = engine->api;
  api.SetImage(rgb, width, height, 3, width * 3);
  api.SetSourceResolution(kSourceResolution);
  const int64_t components = count_components(api);
  if (components > 0 && uint64_t(components) > max_components) {
    api.Clear();
    set_error(error, error_size,
              "image of " + std::to_string(components) +
                  " connected components (Tesseract reads at most " +
                  std::to_string(max_components) + ")");
    return VESK_TESSERACT_REFUSED;
  }
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = &Deadline::stop;
  monitor.cancel_this = &deadline;
  const bool failed = api.Recognize(&monitor) != 0;
  if (deadline.hit || deadline.passed()) {
    api.Clear();
    return VESK_TESSERACT_DEADLINE;
  }
  if (failed) {
    api.Clear();
    set_error(error, error_size, "Tesseract could not read the image");
    return VESK_TESSERACT_FAILED;
  }
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it && !it->Empty(tesseract::RIL_WORD)) {
    do {
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
      ++*word_boxes;
      *box_area += static_cast<float>(right - left) * static_cast<float>(bottom - top);
    } while (it->Next(tesseract::RIL_WORD));
    it->Begin();
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (text) line(context, text.get(), std::strlen(text.get()));
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  api.Clear();
  return VESK_TESSERACT_DONE;
}

// The table's functions (tesseract_module.h says what each does): nothing thrown inside them
// leaves the module.
void* engine_open(const char* datapath, char* error, size_t error_size) noexcept {
  return vesk::catch_at_boundary([&] { return open_engine(datapath, error, error_size); },
                                 [&](const char* why) -> void* {
                                   vesk::copy_module_message(error, error_size, why);
                                   return nullptr;
                                 });
}

void engine_close(void* engine) noexcept {
  vesk::catch_at_boundary([&] { delete static_cast<Engine*>(engine); }, [](const char*) {});
}

int engine_read(void* engine, const unsigned char* rgb, int width, int height,
         void (*line)(void* context, const char* utf8, size_t length), void* context,
         uint64_t* word_boxes, float* box_area, int64_t deadline_ms, uint64_t max_components,
         char* error, size_t error_size) noexcept {
  return vesk::catch_at_boundary(
      [&] {
        return read_image(engine, rgb, width, height, line, context, word_boxes, box_area,
                          deadline_ms, max_components, error, error_size);
      },
      [&](const char* why) {
        try {
          static_cast<Engine*>(engine)->api.Clear();
        } catch (...) {
        }
        vesk::copy_module_message(error, error_size, why);
        return int(VESK_TESSERACT_FAILED);
      });
}

const VeskTesseractModule kTable = {sizeof(VeskTesseractModule), engine_open, engine_close,
                                    engine_read};

}  // namespace

VESK_MODULE_ENTRY(kTable, kTesseractModuleInterface)
