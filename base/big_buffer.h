// Memory for inputs of many megabytes (a batch on standard input, its decoded form, the JSON
// tree built from it).
//
// Fresh memory costs one page fault per 4 KiB page when it is first touched, and on the
// virtual machines the gateway runs on a fault costs microseconds: for a 40 MB batch the
// faults, and the copies a doubling string makes as it grows, took longer than all the
// parsing. Memory from here is advised to use 2 MiB pages, and BigBuffer grows with mremap,
// which moves pages instead of copying them. Small buffers stay on the ordinary heap.
#pragma once

#include <cstddef>
#include <string_view>

namespace base {

// The size of a huge page, and the least that AllocateBigMemory maps.
inline constexpr size_t kHugePageSize = size_t{2} << 20;

// n bytes of memory, n > 0: from kHugePageSize up mapped and advised to use huge pages,
// below that from the ordinary heap (a small block costs no mmap). Throws std::bad_alloc when the
// system has none left. FreeBigMemory gives it back, told the same n.
void* AllocateBigMemory(size_t n);
void FreeBigMemory(void* p, size_t n);

class BigBuffer {
 public:
  BigBuffer() = default;
  BigBuffer(BigBuffer&& other) noexcept;
  BigBuffer& operator=(BigBuffer&& other) noexcept;
  BigBuffer(const BigBuffer&) = delete;
  BigBuffer& operator=(const BigBuffer&) = delete;
  ~BigBuffer();

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

  // Makes room for at least n bytes in all; the first size() bytes are kept. Throws
  // std::bad_alloc when the system has no memory left, as the standard library does.
  void Reserve(size_t n);
  // Sets the size; bytes added are unspecified until written.
  void Resize(size_t n);
  void Append(std::string_view bytes);
  void Clear();
  // Gives the memory beyond size() back to the system, in whole 2 MiB pages (a buffer on the
  // ordinary heap stays as it is): after a large input was decoded over itself, say.
  void ShrinkToFit();
  // Gives the memory of the whole 2 MiB pages before offset back to the system, for a reader
  // that has passed them: their bytes read as zero afterwards. A buffer on the ordinary heap
  // stays as it is.
  void DiscardBefore(size_t offset);

 private:
  void Release();

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace base
