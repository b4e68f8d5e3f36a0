// Byte streams: the reader and writer interfaces that files and in-memory buffers share.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/big_buffer.h"
#include "base/error.h"

namespace base {

// The outcome of one read or write: how many bytes moved, and why it stopped short.
struct [[nodiscard]] IoResult {
  size_t n = 0;
  Error err;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes. At the end of input returns 0 bytes and ErrEOF.
  // May return fewer bytes than asked for without an error.
  virtual IoResult Read(std::span<char> buf) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes data in one call. A count below data.size() comes with the reason, except where
  // the writer reports a short write without one (callers check the count).
  virtual IoResult Write(std::string_view data) = 0;
  // The open descriptor that this writer's writes go to, which a child may be handed instead
  // of a pipe whose contents are copied here; -1 when there is none. It stays the caller's.
  virtual int Fd() const { return -1; }
};

// Reads exactly buf.size() bytes. Fails with ErrEOF when no byte was read and with
// ErrUnexpectedEOF when the input ended after some; other read errors pass unchanged.
IoResult ReadFull(Reader& reader, std::span<char> buf);

// Reads to the end of input, appending to out; ErrEOF is not an error here.
Error ReadAll(Reader& reader, std::string& out);
Error ReadAll(Reader& reader, BigBuffer& out);

// Writes every byte of data, calling w.Write until all is taken or it fails.
Error WriteAll(Writer& w, std::string_view data);

// A writer over an open descriptor (standard output, standard error) that the caller owns.
// A descriptor that is non-blocking (a parent may have set it so) is waited for when full.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  IoResult Write(std::string_view data) override;
  int Fd() const override { return fd_; }

 private:
  int fd_;
};

// A reader over an open descriptor (standard input) that the caller owns. A descriptor that
// is non-blocking is waited for when nothing is there yet.
class FdReader : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  IoResult Read(std::span<char> buf) override;

 private:
  int fd_;
};

// A growable in-memory byte sink.
class StringWriter : public Writer {
 public:
  IoResult Write(std::string_view data) override {
    bytes_.append(data);
    return {data.size(), {}};
  }
  const std::string& bytes() const { return bytes_; }
  void clear() { bytes_.clear(); }

 private:
  std::string bytes_;
};

// Reads from a fixed text.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string_view data) : data_(data) {}
  IoResult Read(std::span<char> buf) override;

 private:
  std::string_view data_;
};

}  // namespace base
