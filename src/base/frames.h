// Frames: the messages a helper process (base/child_process.h) sends the program on its socket.
// A frame is a kind byte, the length of its body (4 bytes, host order: both ends run on the same
// machine) and the body. What the kinds and bodies are is each helper's own protocol.
//
// The functions for the helper's side write and read a descriptor directly, blocking. Header
// only; stateless.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace vesk::frames {

inline constexpr size_t kHeaderSize = 1 + sizeof(uint32_t);

inline void put_header(uint8_t kind, uint32_t length, char (&out)[kHeaderSize]) {
  out[0] = char(kind);
  std::memcpy(out + 1, &length, sizeof length);
}

// The body length a header holds.
inline uint32_t body_length(const char* header) {
  uint32_t length = 0;
  std::memcpy(&length, header + 1, sizeof length);
  return length;
}

// For the helper: reads exactly `length` bytes of `fd`; false at the end of the input or on an
// error.
inline bool read_exact(int fd, void* data, size_t length) {
  auto* at = static_cast<char*>(data);
  while (length > 0) {
    const ssize_t n = ::read(fd, at, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    length -= size_t(n);
  }
  return true;
}

// For the helper: writes a frame of `kind` whose body is `parts` one after another (together
// under 4 GiB). A failed write means the program has stopped listening: the process ends at once
// (_exit(1)).
inline void write_frame(int fd, uint8_t kind, std::initializer_list<std::string_view> parts) {
  const auto put = [fd](const char* data, size_t length) {
    while (length > 0) {
      const ssize_t n = ::write(fd, data, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(1);
      data += n;
      length -= size_t(n);
    }
  };
  size_t length = 0;
  for (std::string_view part : parts) length += part.size();
  char header[kHeaderSize];
  put_header(kind, uint32_t(length), header);
  put(header, sizeof header);
  for (std::string_view part : parts) put(part.data(), part.size());
}

}  // namespace vesk::frames
