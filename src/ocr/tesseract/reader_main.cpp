// The Tesseract reader: the program the Tesseract module (tesseract_module.cpp) starts to read
// its images, one process per engine (reader_protocol.h says how the two talk).
//
// The module kills the reader when a read's time is up: Tesseract can be asked to stop only
// between the lines it recognises, while its layout analysis before them, and the paragraph
// detection that Recognize always runs after them, cannot be stopped and can each take many
// minutes on a page of a few tens of thousands of tiny lines.
//
// The reader ends when its input ends (the module closed it, or the program is gone) and, through
// PR_SET_PDEATHSIG, when the thread that started it ends: the module starts readers from a thread
// of its own that lasts as long as the program, so that is when the program ends, even while
// Tesseract is busy.
//
// Its address space is capped (kMemoryLimit): the first allocation that fails is answered as
// such, and the reader ends.
//
// Nothing reaches the standard streams: Tesseract's own messages go to its debug file, which is
// set to /dev/null before the engine starts, Leptonica's to a handler that drops them, and the
// answers leave through a descriptor of their own while standard output points at /dev/null.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ltrresultiterator.h>

#include "base/child_process.h"
#include "base/frames.h"
#include "base/module_interface.h"
#include "ocr/tesseract/reader_protocol.h"
#include "ocr/tesseract/tesseract_module.h"

namespace {

using namespace vesk::tesseract_reader;

void drop_leptonica_message(const char*) {}

// Tesseract's OpenMP regions run on the calling thread alone. Its worker threads spin while they
// wait, and on a machine whose cores are busy a small image then takes seconds instead of
// milliseconds. The OpenMP runtime is the one Tesseract was built with, already loaded with it
// (none: nothing to do).
void single_threaded_openmp() {
  using SetMaxActiveLevels = void (*)(int);
  void* gomp = dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (gomp == nullptr) return;
  if (auto set = reinterpret_cast<SetMaxActiveLevels>(dlsym(gomp, "omp_set_max_active_levels"))) {
    set(0);
  }
}

// Tesseract assumes this resolution for images that declare none; setting it up front keeps
// the engine from warning about a missing one.
constexpr int kSourceResolution = 70;

// The engine: Tesseract's API, with access to its plain results iterator.
struct Engine : tesseract::TessBaseAPI {
  // Walks the results in their stored order, block by block and line by line. The iterator
  // GetIterator returns also orders words for right-to-left scripts, which the English model
  // has none of, and at every line it looks for the start of the current paragraph from the top
  // of the page: time quadratic in the lines. Both give the same lines for this model.
  std::unique_ptr<tesseract::LTRResultIterator> results() {
    return std::unique_ptr<tesseract::LTRResultIterator>(GetLTRIterator());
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

// Starts Tesseract on the "eng" model in `datapath`, with automatic page segmentation and no
// orientation detection; null when it cannot start.
std::unique_ptr<Engine> open_engine(const char* datapath) {
  auto engine = std::make_unique<Engine>();
  // Both are set before the first call that can print (Init itself reports load problems).
  engine->SetVariable("debug_file", "/dev/null");
  std::string dir = datapath;
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  if (engine->Init(dir.c_str(), "eng", tesseract::OEM_DEFAULT) != 0) return nullptr;
  engine->SetVariable("debug_file", "/dev/null");
  engine->SetPageSegMode(tesseract::PSM_AUTO);
  // Table detection makes layout analysis take minutes on a screen of spreadsheet cells (seven
  // minutes for 3,680 cells on a 4K screenshot, three seconds without it), so such a read would
  // only end at its time limit; without it the cells are still read, as text blocks.
  engine->SetVariable("textord_tabfind_find_tables", "0");
  return engine;
}

// The answers (base/frames.h). A failed write means the module has stopped listening: the
// reader ends at once. Nothing here allocates, so an answer can still leave once memory has run
// out.
class FrameWriter {
 public:
  explicit FrameWriter(int fd) : fd_(fd) {}

  void line(const char* text, size_t length) {
    vesk::frames::write_frame(fd_, kLineFrame,
                              {std::string_view(text, std::min<size_t>(length, kMaxLine))});
  }

  void end(int result, uint64_t word_boxes, float box_area, const char* error) {
    char fields[kEndFields];
    put_end_fields({result, word_boxes, box_area}, fields);
    vesk::frames::write_frame(
        fd_, kEndFrame,
        {std::string_view(fields, kEndFields),
         std::string_view(error, std::min(std::strlen(error), kMaxError))});
  }

 private:
  int fd_;
};

// Where the answer that memory ran out goes, once the reader has its writer; what it says.
FrameWriter* memory_answers = nullptr;
char memory_message[64];

// Answers that memory ran out and ends the reader, wherever a read was (called when an
// allocation fails under the reader's cap). Tesseract and Leptonica cannot be trusted to go on
// after a failed allocation, and the module starts a fresh reader for the next read.
[[noreturn]] void out_of_memory() {
  if (memory_answers != nullptr) {
    memory_answers->end(kFailedAndEnding, 0, 0.0f, memory_message);
  }
  ::_exit(1);
}

// Leptonica's allocator of pixel data: Tesseract's copies of the image and everything made from
// it, the bulk of a read's memory.
void* allocate_pixels(size_t size) {
  void* pixels = std::malloc(size);
  if (pixels == nullptr) out_of_memory();
  return pixels;
}

struct PixDestroyer {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDestroyer>;

// Reads width × height RGB pixels from `in` into a 32-bit image as Tesseract lays one out (red,
// green, blue from the high byte down, the low byte 0), without a whole copy in between. Null at
// the end of the input.
PixPtr receive_pixels(int in, int width, int height) {
  PixPtr pix(pixCreateNoInit(width, height, 32));
  if (!pix) out_of_memory();
  std::vector<unsigned char> row(size_t(width) * 3);
  l_uint32* data = pixGetData(pix.get());
  const size_t words_per_line = size_t(pixGetWpl(pix.get()));
  for (int y = 0; y < height; ++y) {
    if (!vesk::frames::read_exact(in, row.data(), row.size())) return nullptr;
    l_uint32* line = data + size_t(y) * words_per_line;
    for (int x = 0; x < width; ++x) {
      composeRGBPixel(row[3 * size_t(x)], row[3 * size_t(x) + 1], row[3 * size_t(x) + 2], &line[x]);
    }
  }
  return pix;
}

// Reads one image with the engine and sends what it finds. The engine keeps a copy of `pix`,
// which is released first.
void read_pixels(Engine& engine, PixPtr pix, uint64_t max_components, FrameWriter& out) {
  engine.SetImage(pix.get());
  pix.reset();
  engine.SetSourceResolution(kSourceResolution);
  const int64_t components = count_components(engine);
  if (components > 0 && uint64_t(components) > max_components) {
    const std::string why = "image of " + std::to_string(components) +
                            " connected components (Tesseract reads at most " +
                            std::to_string(max_components) + ")";
    out.end(VESK_TESSERACT_REFUSED, 0, 0.0f, why.c_str());
    return;
  }
  if (engine.Recognize(nullptr) != 0) {
    out.end(VESK_TESSERACT_FAILED, 0, 0.0f, "Tesseract could not read the image");
    return;
  }
  uint64_t word_boxes = 0;
  float box_area = 0.0f;
  std::unique_ptr<tesseract::LTRResultIterator> it = engine.results();
  if (it && !it->Empty(tesseract::RIL_WORD)) {
    do {
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
      ++word_boxes;
      box_area += static_cast<float>(right - left) * static_cast<float>(bottom - top);
    } while (it->Next(tesseract::RIL_WORD));
    it->Begin();
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (text) out.line(text.get(), std::strlen(text.get()));
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  out.end(VESK_TESSERACT_DONE, word_boxes, box_area, "");
}

// Answers image requests from `in` until it ends. Returns the process's exit status: 0 at the
// end of the input between two requests, 1 for a request cut short or malformed (the module
// never sends one).
int serve(Engine& engine, int in, FrameWriter& out) {
  for (;;) {
    unsigned char bytes[kRequestSize];
    ssize_t first = 0;
    do {
      first = ::read(in, bytes, 1);
    } while (first < 0 && errno == EINTR);
    if (first == 0) return 0;
    ImageRequest request;
    if (first < 0 || !vesk::frames::read_exact(in, bytes + 1, kRequestSize - 1) ||
        !get_request(bytes, &request) || request.width <= 0 || request.height <= 0 || request.width > INT32_MAX / 3) {
      return 1;
    }
    PixPtr pix = receive_pixels(in, request.width, request.height);
    if (!pix) return 1;
    vesk::catch_at_boundary(
        [&] { read_pixels(engine, std::move(pix), request.max_components, out); },
        [&](const char* why) { out.end(VESK_TESSERACT_FAILED, 0, 0.0f, why); });
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  // The reader ends with the thread that started it, and answers through a descriptor of its
  // own while standard output points at /dev/null.
  const int answers = vesk::start_as_child(argv[2]);
  if (answers < 0) return 1;
  FrameWriter out(answers);

  // Memory: everything past the cap fails, and the first failure is answered as such.
  std::snprintf(memory_message, sizeof memory_message, "stopped at the memory limit of %llu MiB",
                static_cast<unsigned long long>(kMemoryLimit >> 20));
  memory_answers = &out;
  std::set_new_handler(out_of_memory);
  setPixMemoryManager(allocate_pixels, std::free);
  if (!vesk::limit_address_space(kMemoryLimit)) {
    out.end(VESK_TESSERACT_FAILED, 0, 0.0f, "cannot limit the reader's memory");
    return 1;
  }

  leptSetStderrHandler(drop_leptonica_message);
  setMsgSeverity(L_SEVERITY_NONE);
  single_threaded_openmp();
  const int status = vesk::catch_at_boundary(
      [&] {
        std::unique_ptr<Engine> engine = open_engine(argv[1]);
        if (!engine) {
          out.end(VESK_TESSERACT_FAILED, 0, 0.0f, "Tesseract cannot start with this model");
          return 1;
        }
        out.end(VESK_TESSERACT_DONE, 0, 0.0f, "");
        return serve(*engine, STDIN_FILENO, out);
      },
      [&](const char* why) {
        out.end(VESK_TESSERACT_FAILED, 0, 0.0f, why);
        return 1;
      });
  return status;
}
