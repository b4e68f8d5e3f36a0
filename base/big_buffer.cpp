#include "base/big_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace base {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kMinCapacity = size_t{1} << 20;

[[noreturn]] void OutOfMemory(size_t n) {
  std::fprintf(stderr, "out of memory allocating %zu bytes\n", n);
  std::abort();
}

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

void AdviseHugePages(void* p, size_t n) {
  const auto begin = reinterpret_cast<uintptr_t>(p);
  const uintptr_t first = RoundUp(begin, kHugePage);
  const uintptr_t last = (begin + n) / kHugePage * kHugePage;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

BigBuffer::BigBuffer(BigBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

BigBuffer& BigBuffer::operator=(BigBuffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

BigBuffer::~BigBuffer() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

void BigBuffer::Reserve(size_t n) {
  if (n <= capacity_) return;
  size_t capacity = RoundUp(std::max({n, capacity_ * 2, kMinCapacity}), kHugePage);
  void* p = data_ == nullptr ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                             : ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) OutOfMemory(capacity);
  data_ = static_cast<char*>(p);
  capacity_ = capacity;
  AdviseHugePages(data_, capacity_);
}

void BigBuffer::Resize(size_t n) {
  Reserve(n);
  size_ = n;
}

void BigBuffer::Append(std::string_view bytes) {
  Reserve(size_ + bytes.size());
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void BigBuffer::Clear() { size_ = 0; }

}  // namespace base
