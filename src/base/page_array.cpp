#include "base/page_array.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace vesk::pages {

namespace {

constexpr size_t kHuge = size_t{2} << 20;

size_t page_size() {
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

void advise_huge(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (bytes >= kHuge) (void)::madvise(p, bytes, MADV_HUGEPAGE);  // only a hint
#else
  (void)p, (void)bytes;
#endif
}

}  // namespace

size_t rounded(size_t bytes) {
  const size_t unit = bytes >= kHuge ? kHuge : page_size();
  if (bytes > SIZE_MAX - unit) throw std::bad_alloc();
  return (bytes + unit - 1) / unit * unit;
}

void* map(size_t bytes) {
  // Large blocks are cut from a mapping one huge page longer, so that they start on a huge
  // page's boundary.
  const size_t extra = bytes >= kHuge ? kHuge : 0;
  if (bytes > SIZE_MAX - extra) throw std::bad_alloc();
  void* raw = ::mmap(nullptr, bytes + extra, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto* start = static_cast<char*>(raw);
  if (extra) {
    const auto address = reinterpret_cast<uintptr_t>(raw);
    const size_t head = (kHuge - address % kHuge) % kHuge;
    if (head) ::munmap(start, head);
    if (extra - head) ::munmap(start + head + bytes, extra - head);
    start += head;
  }
  advise_huge(start, bytes);
  return start;
}

void* remap(void* p, size_t old_bytes, size_t new_bytes) {
  void* moved = ::mremap(p, old_bytes, new_bytes, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) throw std::bad_alloc();
  advise_huge(moved, new_bytes);
  return moved;
}

void unmap(void* p, size_t bytes) { ::munmap(p, bytes); }

}  // namespace vesk::pages
