// Work done on a second thread while the caller does something else.
//
// Background<T> starts `work` (a callable returning T) on a thread of its own as it is made, and
// hands over the outcome once, in get(), which waits for that thread. The work is done in get()
// instead, on the calling thread, when no thread can be started (a process or memory limit) and
// whenever the process's address space or data is capped (RLIMIT_AS, RLIMIT_DATA): under a cap,
// the thread's stack and allocator arena and the two overlapping peaks of memory would change
// which step runs out of memory first, and so the error a run reports. The outcome is the same
// either way, only later. An exception the work throws is carried over and thrown again by
// get(). The thread is always joined: by get(), or by the destructor when the outcome is never
// asked for (it is then dropped, exception included).
//
// Move-only; get() is called at most once, from one thread at a time. The work must not touch
// what the caller changes meanwhile: give it its own copies.
//
//   Background tokenizer([path] { return load_tokenizer(path); });
//   ... start the runtime ...
//   Result<Tokenizer> tok = tokenizer.get();
#pragma once

#include <sys/resource.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace vesk {

template <class T>
class Background {
 public:
  template <class F>
  explicit Background(F&& work) : state_(std::make_unique<State>(std::forward<F>(work))) {
    if (memory_capped()) return;  // get() does the work
    try {
      state_->thread = std::thread([s = state_.get()] { s->run(); });
    } catch (const std::system_error&) {
      // No thread: get() does the work.
    } catch (const std::bad_alloc&) {
      // Likewise.
    }
  }
  Background(Background&&) noexcept = default;
  Background& operator=(Background&&) = delete;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() {
    if (state_ && state_->thread.joinable()) state_->thread.join();
  }

  // Waits for the work and returns its value, or throws what it threw.
  T get() {
    State& s = *state_;
    if (!s.thread.joinable()) return s.work();
    s.thread.join();
    if (s.error) std::rethrow_exception(s.error);
    return std::move(*s.value);
  }

 private:
  static bool memory_capped() {
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
      rlimit limit{};
      if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return true;
    }
    return false;
  }

  struct State {
    template <class F>
    explicit State(F&& w) : work(std::forward<F>(w)) {}
    void run() noexcept {
      try {
        value.emplace(work());
      } catch (...) {
        error = std::current_exception();
      }
    }
    std::function<T()> work;
    // Written by the thread, read after it is joined.
    std::optional<T> value;
    std::exception_ptr error;
    std::thread thread;
  };
  std::unique_ptr<State> state_;
};

template <class F>
Background(F&&) -> Background<std::invoke_result_t<std::decay_t<F>&>>;

}  // namespace vesk
