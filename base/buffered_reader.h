// A reader that takes its source's bytes in large reads and hands them out in small ones, so
// that reading a file frame by frame costs a few system calls instead of two per frame.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "base/io.h"

namespace base {

class BufferedReader : public Reader {
 public:
  // source must outlive this reader, and is read ahead of what the caller has taken: its
  // position tells nothing about this reader's. capacity is the size of each read ahead. Each
  // page of the buffer costs a page fault when it is first filled, and past 32 KiB those cost
  // a short program more than the reads they save (a listing of a 1 MB queue ran 4-5 % faster
  // with 32 KiB buffers than with 64).
  explicit BufferedReader(Reader& source, size_t capacity = 32 * 1024);

  // Hands out buffered bytes first; when none are left, reads once from the source (straight
  // into buf when buf is at least as large as the buffer). The source's error comes only
  // once every byte read before it has been handed out.
  IoResult Read(std::span<char> buf) override;

 private:
  Reader& source_;
  size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  size_t begin_ = 0;  // the bytes not yet handed out are buffer_[begin_, end_)
  size_t end_ = 0;
  Error pending_;  // the error that came with the buffered bytes
};

}  // namespace base
