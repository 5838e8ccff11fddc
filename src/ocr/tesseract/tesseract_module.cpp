// The second OCR engine on Tesseract, built as a module of its own (libvesk_tesseract.so) that
// the program loads when a pipeline asks for it.
//
// Its table (tesseract_module.h) holds open, read and close (see src/ocr/second_ocr.cpp for
// their use). An engine is a reader process: the program vesk_tesseract_reader, found beside
// this module, which holds Tesseract and reads the images it is sent (reader_main.cpp;
// reader_protocol.h says how the two talk). `open` starts it and waits for Tesseract to be up, so
// no read pays for that; each read sends it the image and takes its lines and counts. When a
// read's time is up the reader is killed, wherever Tesseract is (its layout analysis and its
// paragraph detection cannot be asked to stop), and the next read starts a fresh one within its
// own time. Every wait on the reader is bounded by the read's time: a reader that ends, hangs
// or answers what this module cannot parse fails the read, never hangs it.
//
// The reader runs a program of its own, started with posix_spawn: nothing but the exec runs in
// the child of this multi-threaded process, whose locks (the allocator's, the libraries') may be
// held by other threads at that moment.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/module_interface.h"
#include "base/thread_annotations.h"
#include "ocr/tesseract/reader_protocol.h"
#include "ocr/tesseract/tesseract_module.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace vesk::tesseract_reader;
using vesk::CondVar;
using vesk::Mutex;
using vesk::MutexLock;

// How long `open` waits for Tesseract to be up in a new reader (it takes a fraction of a second).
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

// Runs the starts of readers on a thread of this module's own that lives as long as the process.
// A reader asks to be killed when the thread that started it ends (PR_SET_PDEATHSIG follows
// threads, not processes), while the threads that read come and go: a reader started by a
// worker thread of a pool would die with it, in the middle of another thread's read. Where no
// thread can be made, a start runs on the calling thread. Thread-safe; never destroyed (its
// thread waits on it until the process ends).
class Starter {
 public:
  static Starter& get() {
    static Starter* starter = new Starter;
    return *starter;
  }

  // Runs `start` on the starting thread and returns what it returns.
  int run(const std::function<int()>& start) EXCLUDES(serial_, lock_) {
    MutexLock one_at_a_time(serial_);
    if (!thread_runs()) return start();
    MutexLock hold(lock_);
    job_ = &start;
    changed_.notify_all();
    while (job_ != nullptr) changed_.wait(lock_);
    return result_;
  }

 private:
  // Whether the starting thread runs in this process, started now if need be.
  bool thread_runs() REQUIRES(serial_) {
    // A forked copy of the process has the record of a thread but not the thread.
    if (owner_ == ::getpid()) return true;
    try {
      std::thread([this] { serve(); }).detach();
    } catch (const std::exception&) {
      return false;
    }
    owner_ = ::getpid();
    return true;
  }

  [[noreturn]] void serve() EXCLUDES(lock_) {
    MutexLock hold(lock_);
    for (;;) {
      while (job_ == nullptr) changed_.wait(lock_);
      result_ = (*job_)();
      job_ = nullptr;
      changed_.notify_all();
    }
  }

  Mutex serial_;  // one start at a time
  pid_t owner_ GUARDED_BY(serial_) = 0;  // the process the thread runs in
  Mutex lock_;
  CondVar changed_;  // a job is set or done
  const std::function<int()>* job_ GUARDED_BY(lock_) = nullptr;
  int result_ GUARDED_BY(lock_) = 0;
};

// Starts `program` on `datapath` with `socket` as its standard input and output and every signal
// at its default; its standard error is /dev/null, except in the address sanitizer's build,
// whose reports it carries. The errno value of a failure, else 0.
int spawn_reader(const std::string& program, const std::string& datapath, int socket,
                 pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0) return e;
  if (int e = posix_spawnattr_init(&attributes); e != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return e;
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  int e = posix_spawn_file_actions_adddup2(&actions, socket, STDIN_FILENO);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&actions, socket, STDOUT_FILENO);
#ifndef __SANITIZE_ADDRESS__
  if (e == 0) e = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#endif
  if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (e == 0) e = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (e == 0) e = posix_spawnattr_setsigmask(&attributes, &none);
  if (e == 0) e = posix_spawnattr_setsigdefault(&attributes, &all);
  if (e == 0) {
    const std::string parent = std::to_string(::getpid());
    char* argv[] = {const_cast<char*>(kProgram), const_cast<char*>(datapath.c_str()),
                    const_cast<char*>(parent.c_str()), nullptr};
    e = posix_spawn(pid, program.c_str(), &actions, &attributes, argv, environ);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return e;
}

// An engine: the reader that holds Tesseract, while one runs.
struct Engine {
  std::string datapath;
  pid_t pid = -1;
  int fd = -1;  // this end of the reader's socket, non-blocking
};

// Waits for `fd` to be ready for `events` until `end`: the events that came (POLLERR for a
// failed wait, so that the call that follows reports the error), or 0 when the time is up first.
short wait_for(int fd, short events, Clock::time_point end) {
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= end) return 0;
    const int64_t left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
    pollfd ready{fd, events, 0};
    const int polled = ::poll(&ready, 1, int(std::min<int64_t>(left, INT_MAX)));
    if (polled > 0) return ready.revents;
    if (polled < 0 && errno != EINTR) return POLLERR;
  }
}

// Waits until the reader's end of the socket `fd` is closed, or `end`; what it still sends is
// dropped.
void wait_closed(int fd, Clock::time_point end) {
  char scratch[1 << 12];
  while (wait_for(fd, POLLIN | POLLRDHUP, end) != 0) {
    const ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return;
  }
}

// Ends the reader: waits for it to end by itself within `grace` (one that has closed its end of
// the socket, or answered that it cannot start, is ending), else kills it, then waits for it and
// closes the socket. Returns how it ended, for a message: " (exit status N)", " (signal N)", or
// empty when it was killed here.
std::string stop(Engine& engine, std::chrono::milliseconds grace = {}) {
  const int fd = std::exchange(engine.fd, -1);
  const pid_t pid = std::exchange(engine.pid, -1);
  std::string how;
  if (pid > 0) {
    int status = 0;
    pid_t ended = 0;
    const Clock::time_point give_up = Clock::now() + grace;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ended == 0) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    } else if (ended < 0 && errno == ECHILD && fd >= 0) {
      // Not a child: this is a forked copy of the process that started the reader. It is killed
      // all the same, and the original waits for it; this copy waits for its socket to close,
      // so that the original finds it gone once this copy is done.
      ::kill(pid, SIGKILL);
      wait_closed(fd, Clock::now() + std::chrono::seconds(5));
    } else if (ended == pid && WIFEXITED(status)) {
      how = " (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    } else if (ended == pid && WIFSIGNALED(status)) {
      how = " (signal " + std::to_string(WTERMSIG(status)) + ")";
    }
  }
  if (fd >= 0) ::close(fd);
  return how;
}

// Sends `length` bytes. kStopped: the reader stopped reading, or spoke before it had the whole
// request (it may have answered: an image it cannot hold).
enum class Sent { kDone, kTimeUp, kStopped };

Sent send_all(int fd, const void* data, size_t length, Clock::time_point end) {
  auto* at = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = ::send(fd, at, length, MSG_NOSIGNAL);
    if (n > 0) {
      at += n;
      length -= size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const short events = wait_for(fd, POLLOUT | POLLIN, end);
      if (events == 0) return Sent::kTimeUp;
      if (events & POLLIN) return Sent::kStopped;
    } else {
      return Sent::kStopped;
    }
  }
  return Sent::kDone;
}

// What came back for a start or a read.
enum class Received { kEnd, kTimeUp, kGone, kBroken };

struct LineSink {
  void (*line)(void* context, const char* utf8, size_t length) = nullptr;  // null: no lines
  void* context = nullptr;
};

// Takes frames from the reader until its end frame, handing line frames to `sink`.
Received receive(const Engine& engine, Clock::time_point end, LineSink sink, EndFields* fields,
                 std::string* error) {
  std::string pending;  // bytes received that do not yet make a whole frame
  char chunk[1 << 16];
  for (;;) {
    if (wait_for(engine.fd, POLLIN, end) == 0) return Received::kTimeUp;
    const ssize_t n = ::recv(engine.fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return Received::kGone;
    pending.append(chunk, size_t(n));
    size_t at = 0;
    while (pending.size() - at >= kFrameHeader) {
      const char* header = pending.data() + at;
      const uint32_t length = frame_length(header);
      const bool line = header[0] == char(kLineFrame) && sink.line != nullptr;
      const bool last = header[0] == char(kEndFrame);
      if ((!line && !last) || (line && length > kMaxLine) ||
          (last && (length < kEndFields || length > kEndFields + kMaxError))) {
        return Received::kBroken;
      }
      if (pending.size() - at - kFrameHeader < length) break;
      const char* body = header + kFrameHeader;
      if (line) {
        sink.line(sink.context, body, length);
      } else {
        *fields = get_end_fields(body);
        error->assign(body + kEndFields, length - kEndFields);
        // The end frame is the answer's last.
        return pending.size() - at - kFrameHeader == length ? Received::kEnd : Received::kBroken;
      }
      at += kFrameHeader + length;
    }
    pending.erase(0, at);
  }
}

// Why a read or start failed for a reader that did not answer as it should; the reader is
// stopped.
std::string reader_failure(Engine& engine, Received received, Clock::time_point end) {
  if (received == Received::kBroken) {
    stop(engine);
    return "the Tesseract reader sent a malformed answer";
  }
  // The reader closed its end: it is ending, or has ended.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
  const std::string how = stop(engine, std::clamp(left, std::chrono::milliseconds(0),
                                                  std::chrono::milliseconds(200)));
  return "the Tesseract reader ended without an answer" + how;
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
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    set_error(error, error_size, "cannot start " + program + ": " + std::strerror(errno));
    return VESK_TESSERACT_FAILED;
  }
  pid_t pid = -1;
  const int spawned = Starter::get().run(
      [&] { return spawn_reader(program, engine.datapath, ends[1], &pid); });
  ::close(ends[1]);
  if (spawned != 0) {
    ::close(ends[0]);
    set_error(error, error_size, "cannot start " + program + ": " + std::strerror(spawned));
    return VESK_TESSERACT_FAILED;
  }
  engine.pid = pid;
  engine.fd = ends[0];
  if (::fcntl(engine.fd, F_SETFL, O_NONBLOCK) != 0) {
    const int why = errno;
    stop(engine);
    set_error(error, error_size, "cannot start " + program + ": " + std::strerror(why));
    return VESK_TESSERACT_FAILED;
  }
  EndFields fields;
  std::string message;
  const Received received = receive(engine, end, {}, &fields, &message);
  if (received == Received::kTimeUp) {
    stop(engine);
    return VESK_TESSERACT_DEADLINE;
  }
  if (received == Received::kEnd && fields.result == VESK_TESSERACT_DONE) return VESK_TESSERACT_DONE;
  if (received == Received::kEnd && fields.result == VESK_TESSERACT_FAILED) {
    stop(engine, std::chrono::milliseconds(200));
    set_error(error, error_size, message);
    return VESK_TESSERACT_FAILED;
  }
  set_error(error, error_size,
            reader_failure(engine, received == Received::kEnd ? Received::kBroken : received, end));
  return VESK_TESSERACT_FAILED;
}

// True when the reader waits for a request as it should: it has not hung up and has nothing
// left to say (it was started on a thread that has since ended, say, and was killed with it).
bool waiting(const Engine& engine) {
  pollfd state{engine.fd, POLLIN | POLLRDHUP, 0};
  int polled = 0;
  while ((polled = ::poll(&state, 1, 0)) < 0 && errno == EINTR) {
  }
  return polled == 0;
}

// Starts the engine; the table's open.
void* open_engine(const char* datapath, char* error, size_t error_size) {
  auto engine = std::make_unique<Engine>();
  engine->datapath = datapath;
  const int started = start(*engine, Clock::now() + kStartLimit, error, error_size);
  if (started == VESK_TESSERACT_DEADLINE) {
    set_error(error, error_size, "the Tesseract reader did not start within " +
                                     std::to_string(kStartLimit.count()) + " s");
  }
  return started == VESK_TESSERACT_DONE ? engine.release() : nullptr;
}

// Ends an engine; the table's close.
void close_engine(Engine* engine) {
  stop(*engine);
  delete engine;
}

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
  if (engine.pid > 0 && !waiting(engine)) stop(engine);
  if (engine.pid <= 0) {
    if (int started = start(engine, end, error, error_size); started != VESK_TESSERACT_DONE) {
      return started;
    }
  }

  unsigned char request[kRequestSize];
  put_request({width, height, max_components}, request);
  Sent sent = send_all(engine.fd, request, sizeof request, end);
  if (sent == Sent::kDone) sent = send_all(engine.fd, rgb, size_t(width) * 3 * size_t(height), end);
  if (sent == Sent::kTimeUp) {
    stop(engine);
    return VESK_TESSERACT_DEADLINE;
  }
  EndFields fields;
  std::string message;
  const Received received = receive(engine, end, sink, &fields, &message);
  if (received == Received::kTimeUp) {
    stop(engine);
    return VESK_TESSERACT_DEADLINE;
  }
  if (received == Received::kEnd &&
      (fields.result == VESK_TESSERACT_DONE || fields.result == VESK_TESSERACT_REFUSED ||
       fields.result == VESK_TESSERACT_FAILED)) {
    // A reader that answered before it had the whole image (one it could not hold) ends; the
    // next read starts a fresh one.
    if (sent != Sent::kDone) stop(engine, std::chrono::milliseconds(200));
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
  return vesk::catch_at_boundary([&] { return open_engine(datapath, error, error_size); },
                                 [&](const char* why) -> void* {
                                   vesk::copy_module_message(error, error_size, why);
                                   return nullptr;
                                 });
}

void engine_close(void* engine) noexcept {
  vesk::catch_at_boundary([&] { close_engine(static_cast<Engine*>(engine)); }, [](const char*) {});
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
                                    engine_read};

}  // namespace

VESK_MODULE_ENTRY(kTable, kTesseractModuleInterface)
