// Large arrays of plain values in memory pages of their own, for the big tables of loaders.
//
// A page fault costs far more than the bytes it brings in (in virtual machines above all), and a
// table of tens of megabytes built in a std::string or std::vector takes thousands of them, plus
// a copy of everything at each growth. A PageArray maps its memory directly: arrays of 2 MiB and
// more start on a 2 MiB boundary and are asked to live on huge pages (which the system grants
// only on request), and growth moves the pages instead of copying them (mremap).
//
// Only trivially copyable types. Elements past those written through assign or push_back/append
// are unspecified until written. Allocation failure throws std::bad_alloc, as the standard
// containers do. Move-only; owns its pages; not thread-safe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vesk {

namespace pages {
// `bytes` of fresh zeroed memory (a multiple of the page size); throws std::bad_alloc.
void* map(size_t bytes);
// The block at `p` made `new_bytes` long (contents kept, maybe moved); throws std::bad_alloc.
void* remap(void* p, size_t old_bytes, size_t new_bytes);
void unmap(void* p, size_t bytes);
// The size a block of at least `bytes` is given: whole pages, whole huge pages from 2 MiB.
size_t rounded(size_t bytes);
}  // namespace pages

template <class T>
class PageArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PageArray() = default;
  ~PageArray() { release(); }
  PageArray(PageArray&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)) {}
  PageArray& operator=(PageArray&& o) noexcept {
    if (this != &o) {
      release();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      capacity_ = std::exchange(o.capacity_, 0);
    }
    return *this;
  }
  PageArray(const PageArray&) = delete;
  PageArray& operator=(const PageArray&) = delete;

  size_t size() const { return size_; }
  // Elements that fit without moving.
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& back() { return data_[size_ - 1]; }

  // Room for `n` elements in all without moving.
  void reserve(size_t n) {
    if (n <= capacity_) return;
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = pages::rounded(n * sizeof(T));
    data_ = static_cast<T*>(data_ ? pages::remap(data_, capacity_ * sizeof(T), bytes)
                                  : pages::map(bytes));
    capacity_ = bytes / sizeof(T);
  }
  void push_back(const T& v) {
    if (size_ == capacity_) grow(size_ + 1);
    data_[size_++] = v;
  }
  void append(const T* p, size_t n) {
    if (n > capacity_ - size_) grow(size_ + n);
    if (n) std::memcpy(data_ + size_, p, n * sizeof(T));
    size_ += n;
  }
  // Room for `n` more elements after the last, returned for the caller to fill before
  // commit(n) counts them.
  T* room(size_t n) {
    if (n > capacity_ - size_) grow(size_ + n);
    return data_ + size_;
  }
  void commit(size_t n) { size_ += n; }
  // `n` copies of `value`, the old contents gone.
  void assign(size_t n, const T& value) {
    size_ = 0;
    reserve(n);
    for (size_t k = 0; k < n; ++k) data_[k] = value;
    size_ = n;
  }
  void clear() { size_ = 0; }
  // Gives the memory back.
  void release() {
    if (data_) pages::unmap(data_, capacity_ * sizeof(T));
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  std::string_view view() const
    requires std::is_same_v<T, char>
  {
    return {data_, size_};
  }

 private:
  void grow(size_t need) {
    if (need < size_) throw std::bad_alloc();  // overflow
    reserve(std::max(need, capacity_ * 2));
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace vesk
