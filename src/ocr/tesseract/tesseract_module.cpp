// The second OCR engine on Tesseract, built as a module of its own (libvesk_tesseract.so) that
// the program loads when a pipeline asks for it: Tesseract, Leptonica and the libraries they
// pull in then cost nothing to the runs that never read an image with it.
//
// Its table (tesseract_module.h) holds open, read and close (see src/ocr/second_ocr.cpp for
// their use).
//
// Each read runs in a process of its own, forked from the caller, which is killed once the
// read's time is up. Tesseract can be asked to stop only between the lines it recognises: its
// layout analysis before them, and the paragraph detection that Recognize always runs after
// them, cannot be stopped, and either can take many minutes on a page of a few tens of thousands
// of tiny lines. The forked process starts from the engine as opened (the caller's copy is never
// handed an image) and sends its lines and counts back through a pipe.
//
// Nothing reaches the standard streams: Tesseract's own messages go to its debug file, which is
// set to /dev/null before the engine starts, and Leptonica's to a handler that drops them.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ltrresultiterator.h>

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

// Starts the engine; the table's open.
void* open_engine(const char* datapath, char* error, size_t error_size) {
  prepare_libraries();
  single_threaded_openmp();
  auto engine = std::make_unique<Engine>();
  // Both are set before the first call that can print (Init itself reports load problems).
  engine->SetVariable("debug_file", "/dev/null");
  std::string dir = datapath;
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  if (engine->Init(dir.c_str(), "eng", tesseract::OEM_DEFAULT) != 0) {
    set_error(error, error_size, "Tesseract cannot start with this model");
    return nullptr;
  }
  engine->SetVariable("debug_file", "/dev/null");
  engine->SetPageSegMode(tesseract::PSM_AUTO);
  // Table detection makes layout analysis take minutes on a screen of spreadsheet cells (seven
  // minutes for 3,680 cells on a 4K screenshot, three seconds without it), so such a read would
  // only end at its time limit; without it the cells are still read, as text blocks.
  engine->SetVariable("textord_tabfind_find_tables", "0");
  return engine.release();
}

// What the reading process sends back through its pipe: frames of a kind byte, a 4-byte length
// in host order and that many bytes. A line frame holds one line's text. The end frame, the last
// one, holds the result (int32), the word boxes (uint64), their area (float) and an error text.
enum FrameKind : uint8_t { kLineFrame = 1, kEndFrame = 2 };
constexpr size_t kFrameHeader = 1 + sizeof(uint32_t);
constexpr size_t kEndFields = sizeof(int32_t) + sizeof(uint64_t) + sizeof(float);
// No line comes near this (a side holds at most 32,767 pixels): a longer frame is a broken pipe.
constexpr uint32_t kMaxFrame = 16u << 20;

// The reading process's end of the pipe. It allocates nothing; a failed write means the caller
// has stopped listening, and the process ends at once.
class FrameWriter {
 public:
  explicit FrameWriter(int fd) : fd_(fd) {}

  void line(const char* text, size_t length) {
    if (length > kMaxFrame) length = kMaxFrame;
    header(kLineFrame, length);
    put(text, length);
  }

  void end(int result, uint64_t word_boxes, float box_area, const char* error) {
    const size_t error_length = std::min<size_t>(std::strlen(error), 1024);
    char fields[kEndFields];
    const int32_t code = result;
    std::memcpy(fields, &code, sizeof code);
    std::memcpy(fields + sizeof code, &word_boxes, sizeof word_boxes);
    std::memcpy(fields + sizeof code + sizeof word_boxes, &box_area, sizeof box_area);
    header(kEndFrame, kEndFields + error_length);
    put(fields, kEndFields);
    put(error, error_length);
  }

 private:
  void header(uint8_t kind, size_t length) {
    char bytes[kFrameHeader];
    bytes[0] = char(kind);
    const uint32_t n = uint32_t(length);
    std::memcpy(bytes + 1, &n, sizeof n);
    put(bytes, sizeof bytes);
  }

  void put(const char* data, size_t length) {
    while (length > 0) {
      const ssize_t n = ::write(fd_, data, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(1);
      data += n;
      length -= size_t(n);
    }
  }

  int fd_;
};

// The reading process's work: reads the image with the engine and sends what it finds.
void read_pixels(Engine& engine, const unsigned char* rgb, int width, int height,
                 uint64_t max_components, FrameWriter& out) {
  single_threaded_openmp();
  engine.SetImage(rgb, width, height, 3, width * 3);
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

// The reading process, from its start to its end: it never returns into the caller's code.
[[noreturn]] void run_reading_process(Engine& engine, int fd, pid_t caller,
                                      const unsigned char* rgb, int width, int height,
                                      uint64_t max_components) {
  // The process ends with the thread that started it, wherever that thread went.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != caller) _exit(1);
  FrameWriter out(fd);
  vesk::catch_at_boundary(
      [&] { read_pixels(engine, rgb, width, height, max_components, out); },
      [&](const char* why) { out.end(VESK_TESSERACT_FAILED, 0, 0.0f, why); });
  _exit(0);
}

// A started reading process: killed, unless it has ended, and waited for when this goes.
class ReadingProcess {
 public:
  ReadingProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  ReadingProcess(const ReadingProcess&) = delete;
  ReadingProcess& operator=(const ReadingProcess&) = delete;
  ~ReadingProcess() {
    ::close(fd_);
    if (!ended_) ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  int fd() const { return fd_; }
  // The end frame arrived: the process ends by itself.
  void ended() { ended_ = true; }

 private:
  pid_t pid_;
  int fd_;
  bool ended_ = false;
};

// Reads one image; the table's read.
int read_image(void* handle, const unsigned char* rgb, int width, int height,
               void (*line)(void* context, const char* utf8, size_t length), void* context,
               uint64_t* word_boxes, float* box_area, int64_t deadline_ms, uint64_t max_components,
               char* error, size_t error_size) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(deadline_ms);
  auto* engine = static_cast<Engine*>(handle);
  *word_boxes = 0;
  *box_area = 0.0f;
  if (width <= 0 || height <= 0 || width > INT32_MAX / 3) {
    set_error(error, error_size, "image of " + std::to_string(width) + " x " +
                                     std::to_string(height) + " pixels");
    return VESK_TESSERACT_REFUSED;
  }
  if (Clock::now() >= end) return VESK_TESSERACT_DEADLINE;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    set_error(error, error_size, std::string("cannot start a reading process: ") +
                                     std::strerror(errno));
    return VESK_TESSERACT_FAILED;
  }
  const pid_t caller = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    run_reading_process(*engine, fds[1], caller, rgb, width, height, max_components);
  }
  const int fork_error = errno;
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    set_error(error, error_size, std::string("cannot start a reading process: ") +
                                     std::strerror(fork_error));
    return VESK_TESSERACT_FAILED;
  }

  ReadingProcess process(pid, fds[0]);
  std::string pending;  // bytes received that do not yet make a whole frame
  char chunk[1 << 16];
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= end) return VESK_TESSERACT_DEADLINE;
    const int64_t left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
    pollfd ready{process.fd(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, int(left < INT_MAX ? left : INT_MAX));
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    const ssize_t n = ::read(process.fd(), chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // the process is gone without its end frame
    pending.append(chunk, size_t(n));
    size_t at = 0;
    while (pending.size() - at >= kFrameHeader) {
      uint32_t length = 0;
      std::memcpy(&length, pending.data() + at + 1, sizeof length);
      if (length > kMaxFrame + kEndFields) {
        set_error(error, error_size, "Tesseract could not read the image");
        return VESK_TESSERACT_FAILED;
      }
      if (pending.size() - at - kFrameHeader < length) break;
      const char* body = pending.data() + at + kFrameHeader;
      if (pending[at] == char(kLineFrame)) {
        line(context, body, length);
      } else if (pending[at] == char(kEndFrame) && length >= kEndFields) {
        process.ended();
        int32_t result = 0;
        std::memcpy(&result, body, sizeof result);
        std::memcpy(word_boxes, body + sizeof result, sizeof *word_boxes);
        std::memcpy(box_area, body + sizeof result + sizeof *word_boxes, sizeof *box_area);
        set_error(error, error_size, std::string(body + kEndFields, length - kEndFields));
        return result;
      }
      at += kFrameHeader + length;
    }
    pending.erase(0, at);
  }
  set_error(error, error_size, "Tesseract could not read the image");
  return VESK_TESSERACT_FAILED;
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
        vesk::copy_module_message(error, error_size, why);
        return int(VESK_TESSERACT_FAILED);
      });
}

const VeskTesseractModule kTable = {sizeof(VeskTesseractModule), engine_open, engine_close,
                                    engine_read};

}  // namespace

VESK_MODULE_ENTRY(kTable, kTesseractModuleInterface)
