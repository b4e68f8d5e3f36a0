#include "base/big_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace base {
namespace {

// Below this the ordinary heap serves better: a small message costs no mmap and munmap.
constexpr size_t kMappedCapacity = kHugePageSize;
constexpr size_t kMinCapacity = size_t{64} << 10;

// As an allocation of the standard library fails: the caller can unwind and report it.
[[noreturn]] void OutOfMemory() { throw std::bad_alloc(); }

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// Asks the kernel to back the whole 2 MiB-aligned pages inside [p, p + n) with huge pages,
// before the memory is first written. Kernels since 6.7 align a mapping whose length is a
// whole number of huge pages, so that all of it qualifies.
void AdviseHugePages(void* p, size_t n) {
  const auto begin = reinterpret_cast<uintptr_t>(p);
  const uintptr_t first = RoundUp(begin, kHugePageSize);
  const uintptr_t last = (begin + n) / kHugePageSize * kHugePageSize;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

void* AllocateBigMemory(size_t n) {
  if (n < kMappedCapacity) {
    void* p = std::malloc(n);
    if (p == nullptr) OutOfMemory();
    return p;
  }
  n = RoundUp(n, kHugePageSize);
  void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) OutOfMemory();
  AdviseHugePages(p, n);
  return p;
}

void FreeBigMemory(void* p, size_t n) {
  if (n < kMappedCapacity) {
    std::free(p);
  } else {
    ::munmap(p, RoundUp(n, kHugePageSize));
  }
}

BigBuffer::BigBuffer(BigBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

BigBuffer& BigBuffer::operator=(BigBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

BigBuffer::~BigBuffer() { Release(); }

void BigBuffer::Release() {
  if (data_ == nullptr) return;
  if (capacity_ >= kMappedCapacity) {
    ::munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
}

void BigBuffer::Reserve(size_t n) {
  if (n <= capacity_) return;
  size_t capacity = std::max({n, capacity_ * 2, kMinCapacity});
  // A buffer that has filled its first block is no small one: doubling on the heap up to the
  // size of a huge page would fault in each 4 KiB page and copy the whole at every step
  // (900 faults for a large batch read from a pipe). A reader that only asks for room past a
  // few bytes keeps them on the heap.
  if (size_ >= kMinCapacity) capacity = std::max(capacity, kMappedCapacity);
  if (capacity < kMappedCapacity) {
    void* p = std::realloc(data_, capacity);
    if (p == nullptr) OutOfMemory();
    data_ = static_cast<char*>(p);
    capacity_ = capacity;
    return;
  }
  capacity = RoundUp(capacity, kHugePageSize);
  void* p;
  if (capacity_ >= kMappedCapacity) {
    p = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
  } else {
    p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      AdviseHugePages(p, capacity);
      if (size_ > 0) std::memcpy(p, data_, size_);
      std::free(data_);
    }
  }
  if (p == MAP_FAILED) OutOfMemory();
  data_ = static_cast<char*>(p);
  capacity_ = capacity;
  AdviseHugePages(data_, capacity_);
}

void BigBuffer::Resize(size_t n) {
  Reserve(n);
  size_ = n;
}

void BigBuffer::Append(std::string_view bytes) {
  if (bytes.empty()) return;  // an empty buffer has no memory to copy into
  Reserve(size_ + bytes.size());
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void BigBuffer::Clear() { size_ = 0; }

void BigBuffer::ShrinkToFit() {
  if (capacity_ < kMappedCapacity) return;
  const size_t keep = std::max(RoundUp(size_, kHugePageSize), kMappedCapacity);
  if (keep >= capacity_) return;
  ::munmap(data_ + keep, capacity_ - keep);
  capacity_ = keep;
}

void BigBuffer::DiscardBefore(size_t offset) {
  if (capacity_ < kMappedCapacity) return;
  const size_t end = std::min(offset, size_) / kHugePageSize * kHugePageSize;
  if (end > 0) ::madvise(data_, end, MADV_DONTNEED);
}

}  // namespace base
