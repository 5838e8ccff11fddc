// ChildProcess: a helper program run beside this one and owned by it, for work on outside data
// that may have to be stopped in the middle (a library that cannot be asked to stop, or whose
// memory must be bounded): the child is killed, and the work with it.
//
// The child is started with posix_spawn (nothing but the exec runs in the child of this
// multi-threaded process) with one end of a connected stream socket as its standard input and
// output, /dev/null as its standard error (in the address sanitizer's build, this process's own
// standard error, which carries the child's reports), no other descriptor of this process, every
// signal at its default and none blocked. The program is run by its path, never looked up
// through PATH.
//
// Every start runs on one thread of this module that lives as long as the process, so a child
// that asks to be killed when its parent ends (stay_with_parent below: PR_SET_PDEATHSIG, which
// follows the thread that started the child, not the process) dies with the program and not with
// the worker thread that happened to start it. A forked copy of this process does not have that
// thread: it must not start children through this module.
//
// Every wait is bounded by a time the caller gives. The owner ends the child when it goes: the
// destructor kills the child, waits for it (no zombie is left) and closes the socket.
//
// Move-only. One owner uses a ChildProcess at a time; starts from many threads are safe.
//
//   Result<ChildProcess> child = ChildProcess::start(program, {name, argument});
//   if (!child) return Err(child.error());
//   child->send(request, size, end);  child->receive(buffer, sizeof buffer, end);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // How a child ended.
  struct Ended {
    enum How { kKilled, kExited, kSignal } how = kKilled;  // kKilled: killed by end()
    int code = 0;  // the exit status, or the signal's number

    // For a message: " (exit status N)", " (signal N)", or empty for a child killed here.
    std::string describe() const;
  };

  // What send() did.
  enum class Sent {
    kDone,
    kTimeUp,
    // The child stopped reading, or had something to say before it took all of it (it may
    // have answered: a request it refuses).
    kStopped,
  };

  // No child.
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { end(); }

  // Starts `program` with the argument vector `argv` (argv[0] included). Error: "cannot start
  // {program}: {why}".
  static Result<ChildProcess> start(const std::string& program,
                                    const std::vector<std::string>& argv);

  // Whether a child runs (has been started and not ended here).
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Sends `length` bytes, until `end` at the latest. Never raises SIGPIPE.
  Sent send(const void* data, size_t length, Clock::time_point end);

  // Receives up to `size` bytes, waiting until `end` at the latest for the first: how many came,
  // 0 when the child closed its end (or the socket failed), -1 when the time is up first.
  ptrdiff_t receive(void* data, size_t size, Clock::time_point end);

  // True when the child waits as it should for something to read: it has not closed its end and
  // has sent nothing that is still unread.
  bool idle() const;

  // Ends the child: waits up to `grace` for it to end by itself (one that has closed its end, or
  // answered that it is ending, is on its way), else kills it (SIGKILL); then waits for it and
  // closes the socket. How it ended; nothing to end is kKilled.
  Ended end(std::chrono::milliseconds grace = {});

 private:
  ChildProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}

  pid_t pid_ = -1;
  int fd_ = -1;  // this end of the socket, non-blocking
};

// Takes a helper's frames (base/frames.h) from its ChildProcess one at a time, refusing a frame
// whose kind and body length `fits` does not accept. Holds a reference to the child, which must
// outlive it; one answer's frames, one user.
class FrameReceiver {
 public:
  enum class Got { kFrame, kTimeUp, kGone, kBroken };  // kGone: the child closed its end
  using Fits = bool (*)(uint8_t kind, uint32_t length);

  FrameReceiver(ChildProcess& child, Fits fits) : child_(child), fits_(fits) {}

  // The next frame, waiting until `end` for it; the body stays valid until the next call.
  Got next(ChildProcess::Clock::time_point end, uint8_t* kind, std::string_view* body);

  // Whether nothing came after the last frame.
  bool done() const { return pending_.size() == at_ + used_; }

 private:
  ChildProcess& child_;
  Fits fits_;
  std::string pending_;  // bytes received; those before at_ were handed out
  size_t at_ = 0;        // where the last frame handed out begins
  size_t used_ = 0;      // that frame's bytes
};

// Why a helper that did not answer as it should failed, `who` naming it ("the reader"): "{who}
// sent a malformed answer" when it broke the protocol, else "{who} ended without an answer" and
// how it ended (Ended::describe). The child is ended: one that closed its end is given up to
// 200 ms, within `end`, to end by itself.
std::string helper_failure(ChildProcess& child, bool malformed, ChildProcess::Clock::time_point end,
                           std::string_view who);

// For the child: asks the kernel to kill this process (SIGKILL) when the thread that started it
// ends, which for a ChildProcess is when its program ends. False when the parent `parent` (the
// starting program's process id, passed by it) has ended already and this process has been left
// to another: the child should then end at once.
bool stay_with_parent(pid_t parent);

// For a child that answers on its standard output (a reader), at its start: stays with its
// parent (stay_with_parent), `parent` being the parent's process id as the decimal text it was
// passed as, and moves the answers off standard output, which then points at /dev/null, so that
// whatever a library prints there is lost instead of landing inside an answer. Returns the
// descriptor the answers go to (close-on-exec), or -1 when the parent has ended already, `parent`
// is no number, or a descriptor cannot be set: the child should then end at once. A child that
// ends by a signal leaves no core file (its core size limit is set to 0).
int start_as_child(const char* parent);

// For the child: caps this process's address space at `bytes` (RLIMIT_AS), so an allocation past
// it fails instead of growing the process. The cap is the soft limit, within the hard one: a
// later call may move it either way (a reader that caps each request at what that request may
// cost). Not set in the address sanitizer's build, whose shadow memory alone reserves terabytes
// of address space. False when the limit cannot be set.
bool limit_address_space(uint64_t bytes);

}  // namespace vesk
