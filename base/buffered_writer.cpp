/*
 * Gathers writes in buffer_ and drains it to dest_ just before a write would overflow capacity_,
 * so bytes keep their order. Pieces of capacity_ bytes or more skip the buffer. The first failure
 * of dest_ stays in err_.
 */
#include "base/buffered_writer.h"

namespace base {

BufferedWriter::BufferedWriter(Writer& dest, size_t capacity) : dest_(dest), capacity_(capacity) {
  buffer_.reserve(capacity_);
}

IoResult BufferedWriter::Write(std::string_view data) {
  if (err_) return {0, err_};
  if (buffer_.size() + data.size() > capacity_) {
    if (Error err = Drain()) return {0, err};
  }
  if (data.size() >= capacity_) {
    if (Error err = WriteAll(dest_, data)) {
      err_ = err;
      return {0, err};
    }
    return {data.size(), {}};
  }
  buffer_.append(data);
  return {data.size(), {}};
}

Error BufferedWriter::Flush() {
  if (err_) return err_;
  return Drain();
}

Error BufferedWriter::Drain() {
  if (buffer_.empty()) return {};
  err_ = WriteAll(dest_, buffer_);
  // The buffer is cleared even when the write fails, so those bytes are dropped rather than
  // retried.
  buffer_.clear();
  return err_;
}

}  // namespace base
