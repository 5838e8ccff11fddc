// The second OCR engine on Tesseract, built as a module of its own (libvesk_tesseract.so) that
// the program loads when a pipeline asks for it.
//
// Its table (tesseract_module.h) holds open, close, start and read (see src/ocr/second_ocr.cpp
// for their use). An engine is a reader process: the program vesk_tesseract_reader, found beside
// this module, which holds Tesseract and reads the images it is sent (reader_main.cpp;
// reader_protocol.h says how the two talk). It starts at the engine's first read (or `start`),
// so a run that reads no image never pays for it; each read sends it the image and takes its
// lines and counts. When a
// read's time is up the reader is killed, wherever Tesseract is (its layout analysis and its
// paragraph detection cannot be asked to stop), and the next read starts a fresh one within its
// own time. Every wait on the reader is bounded by the read's time: a reader that ends, hangs
// or answers what this module cannot parse fails the read, never hangs it.
//
// The reader is a child process the engine owns (base/child_process.h): ending it kills it,
// waits for it and closes its socket, on every path.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/child_process.h"
#include "base/module_interface.h"
#include "ocr/tesseract/reader_protocol.h"
#include "ocr/tesseract/tesseract_module.h"

namespace {

using vesk::ChildProcess;
using Clock = ChildProcess::Clock;
using namespace vesk::tesseract_reader;

// How long `start` waits for Tesseract to be up in a new reader (it takes a fraction of a second).
constexpr std::chrono::seconds kStartLimit{60};

void set_error(char* error, size_t size, const std::string& text) {
  vesk::copy_module_message(error, size, text.c_str());
}

// The reader program: kProgram in this module's own folder (never looked up through PATH), or
// empty when that folder cannot be told.
const std::string& reader_program() {
  static const std::string program = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&reader_program), &info) == 0 ||
        info.dli_fname == nullptr) {
      return std::string();
    }
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(info.dli_fname, nullptr),
                                                     &std::free);
    const std::string module = real ? real.get() : info.dli_fname;
    const size_t slash = module.rfind('/');
    if (slash == std::string::npos) return std::string();
    return module.substr(0, slash + 1) + kProgram;
  }();
  return program;
}

// An engine: the reader that holds Tesseract, while one runs.
struct Engine {
  std::string datapath;
  ChildProcess reader;
};

// What came back for a start or a read.
enum class Received { kEnd, kTimeUp, kGone, kBroken };

struct LineSink {
  void (*line)(void* context, const char* utf8, size_t length) = nullptr;  // null: no lines
  void* context = nullptr;
};

// Whether a frame may have a body of `length` bytes: an end frame, and a line frame when lines
// are asked for.
bool end_frame_fits(uint8_t kind, uint32_t length) {
  return kind == kEndFrame && length >= kEndFields && length <= kEndFields + kMaxError;
}
bool line_or_end_frame_fits(uint8_t kind, uint32_t length) {
  return kind == kLineFrame ? length <= kMaxLine : end_frame_fits(kind, length);
}

// Takes frames from the reader until its end frame, handing line frames to `sink`.
Received receive(Engine& engine, Clock::time_point end, LineSink sink, EndFields* fields,
                 std::string* error) {
  vesk::FrameReceiver frames(engine.reader,
                             sink.line != nullptr ? line_or_end_frame_fits : end_frame_fits);
  for (;;) {
    uint8_t kind = 0;
    std::string_view body;
    switch (frames.next(end, &kind, &body)) {
      case vesk::FrameReceiver::Got::kFrame: break;
      case vesk::FrameReceiver::Got::kTimeUp: return Received::kTimeUp;
      case vesk::FrameReceiver::Got::kGone: return Received::kGone;
      case vesk::FrameReceiver::Got::kBroken: return Received::kBroken;
    }
    if (kind == kLineFrame) {
      sink.line(sink.context, body.data(), body.size());
      continue;
    }
    *fields = get_end_fields(body.data());
    error->assign(body.substr(kEndFields));
    // The end frame is the answer's last: nothing may follow it.
    return frames.done() ? Received::kEnd : Received::kBroken;
  }
}

// Why a read or start failed for a reader that did not answer as it should; the reader is
// stopped.
std::string reader_failure(Engine& engine, Received received, Clock::time_point end) {
  return vesk::helper_failure(engine.reader, received == Received::kBroken, end,
                              "the Tesseract reader");
}

// Starts a reader for `engine` and waits for Tesseract to be up in it, until `end`. Returns
// VESK_TESSERACT_DONE, or VESK_TESSERACT_DEADLINE, or VESK_TESSERACT_FAILED with a message in
// `error`; only a started reader is kept.
int start(Engine& engine, Clock::time_point end, char* error, size_t error_size) {
  const std::string& program = reader_program();
  if (program.empty()) {
    set_error(error, error_size, "cannot find the folder of libvesk_tesseract.so");
    return VESK_TESSERACT_FAILED;
  }
  vesk::Result<ChildProcess> started =
      ChildProcess::start(program, {kProgram, engine.datapath, std::to_string(::getpid())});
  if (!started) {
    set_error(error, error_size, started.error());
    return VESK_TESSERACT_FAILED;
  }
  engine.reader = std::move(*started);
  EndFields fields;
  std::string message;
  const Received received = receive(engine, end, {}, &fields, &message);
  if (received == Received::kTimeUp) {
    engine.reader.end();
    return VESK_TESSERACT_DEADLINE;
  }
  if (received == Received::kEnd && fields.result == VESK_TESSERACT_DONE) return VESK_TESSERACT_DONE;
  if (received == Received::kEnd &&
      (fields.result == VESK_TESSERACT_FAILED || fields.result == kFailedAndEnding)) {
    engine.reader.end(std::chrono::milliseconds(200));
    set_error(error, error_size, message);
    return VESK_TESSERACT_FAILED;
  }
  set_error(error, error_size,
            reader_failure(engine, received == Received::kEnd ? Received::kBroken : received, end));
  return VESK_TESSERACT_FAILED;
}

// Makes an engine; the table's open. Its reader starts later.
void* open_engine(const char* datapath) {
  auto engine = std::make_unique<Engine>();
  engine->datapath = datapath;
  return engine.release();
}

// Starts the engine's reader unless one runs; the table's start.
int start_engine(Engine& engine, char* error, size_t error_size) {
  if (engine.reader.running() && engine.reader.idle()) return VESK_TESSERACT_DONE;
  engine.reader.end();
  const int started = start(engine, Clock::now() + kStartLimit, error, error_size);
  if (started == VESK_TESSERACT_DEADLINE) {
    set_error(error, error_size, "the Tesseract reader did not start within " +
                                     std::to_string(kStartLimit.count()) + " s");
  }
  return started == VESK_TESSERACT_DONE ? VESK_TESSERACT_DONE : VESK_TESSERACT_NOT_STARTED;
}

// Ends an engine; the table's close.
void close_engine(Engine* engine) { delete engine; }

// Reads one image; the table's read.
int read_image(Engine& engine, const unsigned char* rgb, int width, int height, LineSink sink,
               uint64_t* word_boxes, float* box_area, int64_t deadline_ms, uint64_t max_components,
               char* error, size_t error_size) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(deadline_ms);
  *word_boxes = 0;
  *box_area = 0.0f;
  if (width <= 0 || height <= 0 || width > INT32_MAX / 3) {
    set_error(error, error_size, "image of " + std::to_string(width) + " x " +
                                     std::to_string(height) + " pixels");
    return VESK_TESSERACT_REFUSED;
  }
  if (Clock::now() >= end) return VESK_TESSERACT_DEADLINE;
  // A reader with something left to say, or that has hung up, is not waiting for a request as it
  // should (it was killed with a thread that started it, say): a fresh one is started.
  if (engine.reader.running() && !engine.reader.idle()) engine.reader.end();
  if (!engine.reader.running()) {
    if (int started = start(engine, end, error, error_size); started != VESK_TESSERACT_DONE) {
      return started == VESK_TESSERACT_DEADLINE ? started : VESK_TESSERACT_NOT_STARTED;
    }
  }

  unsigned char request[kRequestSize];
  put_request({width, height, max_components}, request);
  using Sent = ChildProcess::Sent;
  Sent sent = engine.reader.send(request, sizeof request, end);
  if (sent == Sent::kDone) sent = engine.reader.send(rgb, size_t(width) * 3 * size_t(height), end);
  if (sent == Sent::kTimeUp) {
    engine.reader.end();
    return VESK_TESSERACT_DEADLINE;
  }
  EndFields fields;
  std::string message;
  const Received received = receive(engine, end, sink, &fields, &message);
  if (received == Received::kTimeUp) {
    engine.reader.end();
    return VESK_TESSERACT_DEADLINE;
  }
  if (received == Received::kEnd && fields.result == kFailedAndEnding) {
    engine.reader.end(std::chrono::milliseconds(200));
    set_error(error, error_size, message);
    return VESK_TESSERACT_FAILED;
  }
  if (received == Received::kEnd &&
      (fields.result == VESK_TESSERACT_DONE || fields.result == VESK_TESSERACT_REFUSED ||
       fields.result == VESK_TESSERACT_FAILED)) {
    // A reader that answered before it had the whole image ends; the next read starts a fresh
    // one.
    if (sent != Sent::kDone) engine.reader.end(std::chrono::milliseconds(200));
    *word_boxes = fields.word_boxes;
    *box_area = fields.box_area;
    set_error(error, error_size, message);
    return fields.result;
  }
  set_error(error, error_size,
            reader_failure(engine, received == Received::kEnd ? Received::kBroken : received, end));
  return VESK_TESSERACT_FAILED;
}

// The table's functions (tesseract_module.h says what each does): nothing thrown inside them
// leaves the module.
void* engine_open(const char* datapath, char* error, size_t error_size) noexcept {
  return vesk::catch_at_boundary([&] { return open_engine(datapath); },
                                 [&](const char* why) -> void* {
                                   vesk::copy_module_message(error, error_size, why);
                                   return nullptr;
                                 });
}

void engine_close(void* engine) noexcept {
  vesk::catch_at_boundary([&] { close_engine(static_cast<Engine*>(engine)); }, [](const char*) {});
}

int engine_start(void* engine, char* error, size_t error_size) noexcept {
  return vesk::catch_at_boundary(
      [&] { return start_engine(*static_cast<Engine*>(engine), error, error_size); },
      [&](const char* why) {
        vesk::copy_module_message(error, error_size, why);
        return int(VESK_TESSERACT_NOT_STARTED);
      });
}

int engine_read(void* engine, const unsigned char* rgb, int width, int height,
                void (*line)(void* context, const char* utf8, size_t length), void* context,
                uint64_t* word_boxes, float* box_area, int64_t deadline_ms,
                uint64_t max_components, char* error, size_t error_size) noexcept {
  return vesk::catch_at_boundary(
      [&] {
        return read_image(*static_cast<Engine*>(engine), rgb, width, height, {line, context},
                          word_boxes, box_area, deadline_ms, max_components, error, error_size);
      },
      [&](const char* why) {
        vesk::copy_module_message(error, error_size, why);
        return int(VESK_TESSERACT_FAILED);
      });
}

const VeskTesseractModule kTable = {sizeof(VeskTesseractModule), engine_open, engine_close,
                                    engine_start, engine_read};

}  // namespace

VESK_MODULE_ENTRY(kTable, kTesseractModuleInterface)
