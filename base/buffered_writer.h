// A writer that gathers small writes into one buffer and hands them on in large ones, so
// that a listing of many short lines costs a few system calls instead of one per line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace base {

class BufferedWriter : public Writer {
 public:
  // dest must outlive this writer; capacity is the number of bytes held before a flush. 32 KiB
  // for the page faults, as BufferedReader's.
  explicit BufferedWriter(Writer& dest, size_t capacity = 32 * 1024);
  // Whatever is still buffered is dropped: call Flush to hand it on and learn the outcome.
  ~BufferedWriter() override = default;

  // Takes all of data, handing full buffers on to dest; data larger than the buffer goes to
  // dest directly. After dest has failed once, every later call fails with that error and
  // takes nothing, so no output is silently skipped over.
  IoResult Write(std::string_view data) override;

  // Hands every buffered byte on to dest. Fails with dest's first error, which stays.
  Error Flush();

 private:
  Error Drain();

  Writer& dest_;
  size_t capacity_;
  std::string buffer_;
  Error err_;
};

}  // namespace base
