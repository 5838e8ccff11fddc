// UniqueFd: the owner of one open file descriptor, which it closes when it goes.
//
// Move-only. A descriptor closed through close() reports the system's error; one closed by the
// destructor does not (call close() where a failed close matters, as after writing a file).
// Not thread-safe: one owner uses it at a time.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vesk {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { close(); }

  // The descriptor, or -1 when there is none; still owned here.
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Closes the descriptor now: 0, or the system's error number when closing failed (the
  // descriptor is gone either way). Nothing to close is 0.
  int close() {
    if (fd_ < 0) return 0;
    const int closed = ::close(std::exchange(fd_, -1));
    return closed == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

}  // namespace vesk
