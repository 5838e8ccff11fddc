#include "base/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <thread>
#include <utility>

#include "base/frames.h"
#include "base/thread_annotations.h"

extern char** environ;

namespace vesk {
namespace {

using Clock = ChildProcess::Clock;

// Runs the starts of children on a thread of its own that lives as long as the process (see
// the header: PR_SET_PDEATHSIG follows the starting thread). Where no thread can be made, a start
// runs on the calling thread. Thread-safe; never destroyed (its thread waits on it until the
// process ends).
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
  // Whether the starting thread runs, started now if need be.
  bool thread_runs() REQUIRES(serial_) {
    if (running_) return true;
    try {
      std::thread([this] { serve(); }).detach();
    } catch (const std::exception&) {
      return false;
    }
    running_ = true;
    return true;
  }

  [[noreturn]] void serve() EXCLUDES(lock_) {
    MutexLock hold(lock_);
    for (;;) {
      while (job_ == nullptr) changed_.wait(lock_);
      // Nothing may escape this thread: a start that runs out of memory fails alone.
      try {
        result_ = (*job_)();
      } catch (const std::bad_alloc&) {
        result_ = ENOMEM;
      }
      job_ = nullptr;
      changed_.notify_all();
    }
  }

  Mutex serial_;  // one start at a time
  bool running_ GUARDED_BY(serial_) = false;
  Mutex lock_;
  CondVar changed_;  // a job is set or done
  const std::function<int()>* job_ GUARDED_BY(lock_) = nullptr;
  int result_ GUARDED_BY(lock_) = 0;
};

// Starts `program` with `socket` as its standard input and output (see the header for the
// rest). The errno value of a failure, else 0.
int spawn(const std::string& program, const std::vector<std::string>& args, int socket,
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
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    e = posix_spawn(pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return e;
}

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

}  // namespace

std::string ChildProcess::Ended::describe() const {
  switch (how) {
    case kExited:
      return " (exit status " + std::to_string(code) + ")";
    case kSignal:
      return " (signal " + std::to_string(code) + ")";
    case kKilled:
      break;
  }
  return "";
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), fd_(std::exchange(other.fd_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    end();
    pid_ = std::exchange(other.pid_, -1);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<ChildProcess> ChildProcess::start(const std::string& program,
                                         const std::vector<std::string>& argv) {
  auto failed = [&](int why) { return Err("cannot start " + program + ": " + std::strerror(why)); };
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return failed(errno);
  pid_t pid = -1;
  const int spawned = Starter::get().run([&] { return spawn(program, argv, ends[1], &pid); });
  ::close(ends[1]);
  if (spawned != 0) {
    ::close(ends[0]);
    return failed(spawned);
  }
  ChildProcess child(pid, ends[0]);
  if (::fcntl(child.fd_, F_SETFL, O_NONBLOCK) != 0) return failed(errno);
  return child;
}

ChildProcess::Sent ChildProcess::send(const void* data, size_t length, Clock::time_point end) {
  auto* at = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = ::send(fd_, at, length, MSG_NOSIGNAL);
    if (n > 0) {
      at += n;
      length -= size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const short events = wait_for(fd_, POLLOUT | POLLIN, end);
      if (events == 0) return Sent::kTimeUp;
      if (events & POLLIN) return Sent::kStopped;
    } else {
      return Sent::kStopped;
    }
  }
  return Sent::kDone;
}

ptrdiff_t ChildProcess::receive(void* data, size_t size, Clock::time_point end) {
  for (;;) {
    if (wait_for(fd_, POLLIN, end) == 0) return -1;
    const ssize_t n = ::recv(fd_, data, size, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return n < 0 ? 0 : n;
  }
}

bool ChildProcess::idle() const {
  pollfd state{fd_, POLLIN | POLLRDHUP, 0};
  int polled = 0;
  while ((polled = ::poll(&state, 1, 0)) < 0 && errno == EINTR) {
  }
  return polled == 0;
}

ChildProcess::Ended ChildProcess::end(std::chrono::milliseconds grace) {
  const pid_t pid = std::exchange(pid_, -1);
  Ended ended;
  if (pid > 0) {
    int status = 0;
    pid_t waited = 0;
    const Clock::time_point give_up = Clock::now() + grace;
    while ((waited = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (waited == 0) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    } else if (waited == pid && WIFEXITED(status)) {
      ended = {Ended::kExited, WEXITSTATUS(status)};
    } else if (waited == pid && WIFSIGNALED(status)) {
      ended = {Ended::kSignal, WTERMSIG(status)};
    }
  }
  if (const int fd = std::exchange(fd_, -1); fd >= 0) ::close(fd);
  return ended;
}

FrameReceiver::Got FrameReceiver::next(ChildProcess::Clock::time_point end, uint8_t* kind,
                                       std::string_view* body) {
  at_ += std::exchange(used_, 0);
  for (;;) {
    if (pending_.size() - at_ >= frames::kHeaderSize) {
      const char* header = pending_.data() + at_;
      *kind = uint8_t(header[0]);
      const uint32_t length = frames::body_length(header);
      if (!fits_(*kind, length)) return Got::kBroken;
      if (pending_.size() - at_ - frames::kHeaderSize >= length) {
        *body = std::string_view(header + frames::kHeaderSize, length);
        used_ = frames::kHeaderSize + length;
        return Got::kFrame;
      }
    }
    // What was handed out goes only when more must come: many small frames in one chunk are
    // handed out without moving the rest each time.
    pending_.erase(0, std::exchange(at_, 0));
    char chunk[1 << 16];
    const ptrdiff_t n = child_.receive(chunk, sizeof chunk, end);
    if (n < 0) return Got::kTimeUp;
    if (n == 0) return Got::kGone;
    pending_.append(chunk, size_t(n));
  }
}

std::string helper_failure(ChildProcess& child, bool malformed, ChildProcess::Clock::time_point end,
                           std::string_view who) {
  if (malformed) {
    child.end();
    return std::string(who) + " sent a malformed answer";
  }
  // The helper closed its end: it is ending, or has ended.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(end - ChildProcess::Clock::now());
  const ChildProcess::Ended how =
      child.end(std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(200)));
  return std::string(who) + " ended without an answer" + how.describe();
}

bool stay_with_parent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  return ::getppid() == parent;
}

int start_as_child(const char* parent) {
  char* end = nullptr;
  const long id = std::strtol(parent, &end, 10);
  if (*end != '\0' || !stay_with_parent(pid_t(id))) return -1;
  // A reader stopped at its memory cap may end by abort(): it leaves no core file behind.
  const rlimit no_core{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &no_core);  // lowering a limit is always allowed
  const int answers = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const bool moved = answers >= 0 && null >= 0 && ::dup2(null, STDOUT_FILENO) >= 0;
  if (null >= 0) ::close(null);
  if (!moved && answers >= 0) ::close(answers);
  return moved ? answers : -1;
}

bool limit_address_space([[maybe_unused]] uint64_t bytes) {
#ifdef __SANITIZE_ADDRESS__
  return true;
#else
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0) return false;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? rlim_t(bytes) : std::min(rlim_t(bytes), limit.rlim_max);
  return ::setrlimit(RLIMIT_AS, &limit) == 0;
#endif
}

}  // namespace vesk
