#include <algorithm>
#include <cstring>
#include <new>

#include "base/big_buffer.h"
#include "base/json/json.h"

namespace base {
namespace {

constexpr size_t kAlign = 16;
constexpr size_t kLastSmallBlock = size_t{64} << 10;
constexpr size_t kMaxBlock = size_t{32} << 20;

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

struct JsonArena::Block {
  Block* next;
  size_t size;
};

JsonArena::~JsonArena() {
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    FreeBigMemory(blocks_, blocks_->size);
    blocks_ = next;
  }
}

void JsonArena::Rewind() {
  if (blocks_ == nullptr) return;
  // The newest block is the largest: it holds what a document as large as the largest so far
  // needs, without another block to be mapped and faulted in for each.
  while (blocks_->next != nullptr) {
    Block* older = blocks_->next;
    blocks_->next = older->next;
    FreeBigMemory(older, older->size);
  }
  const size_t header = RoundUp(sizeof(Block), kAlign);
  next_ = reinterpret_cast<char*>(blocks_) + header;
  left_ = blocks_->size - header;
}

void* JsonArena::Malloc(size_t size) {
  if (size == 0) return nullptr;
  size = RoundUp(size, kAlign);
  if (size > left_) {
    const size_t header = RoundUp(sizeof(Block), kAlign);
    const size_t block_size = RoundUp(std::max(next_block_size_, size + header), 4096);
    // As an allocation of the standard library fails, with std::bad_alloc: the parse unwinds,
    // and the caller can report it.
    void* p = AllocateBigMemory(block_size);
    blocks_ = new (p) Block{blocks_, block_size};
    next_ = static_cast<char*>(p) + header;
    left_ = block_size - header;
    // Blocks double from a page, so that a small document touches few pages. Past 64 KiB the
    // document is no small one: heap blocks doubling from there up to the size of a huge page
    // cost a fault for each of their 4 KiB pages (500 for a large batch, in each of its two
    // arenas).
    next_block_size_ = next_block_size_ < kLastSmallBlock ? next_block_size_ * 2
                                                          : std::clamp(next_block_size_ * 2, kHugePageSize, kMaxBlock);
  }
  void* out = next_;
  next_ += size;
  left_ -= size;
  return out;
}

void* JsonArena::Realloc(void* old, size_t old_size, size_t new_size) {
  if (old == nullptr) return Malloc(new_size);
  if (new_size <= old_size) return old;
  // The last piece handed out can grow in place.
  const size_t old_rounded = RoundUp(old_size, kAlign);
  const size_t grow = RoundUp(new_size, kAlign) - old_rounded;
  if (static_cast<char*>(old) + old_rounded == next_ && grow <= left_) {
    next_ += grow;
    left_ -= grow;
    return old;
  }
  void* out = Malloc(new_size);
  std::memcpy(out, old, old_size);
  return out;
}

}  // namespace base
