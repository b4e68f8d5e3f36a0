// Talking to a child through its pipes: feeding its standard input and reading its output
// streams to their end, with a bound on what is kept and a deadline on how long it may take.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "base/unique_fd.h"

namespace base {

// Returned by Capture when the deadline came before the end of the output.
extern const Error ErrCaptureDeadline;  // "deadline passed before the output ended"

// Keeps the first limit bytes written to it and takes the rest without keeping it, so that a
// stream can be read to its end (and its writer is never left blocked) in bounded memory.
class BoundedCapture : public Writer {
 public:
  explicit BoundedCapture(size_t limit) : limit_(limit) {}
  IoResult Write(std::string_view data) override;

  const std::string& bytes() const { return bytes_; }
  // Whether more came than was kept.
  bool exceeded() const { return exceeded_; }

 private:
  size_t limit_;
  std::string bytes_;
  bool exceeded_ = false;
};

// The bytes for a child's standard input and this side's end of its pipe (none: no input).
struct CaptureInput {
  UniqueFd fd;
  std::string_view bytes;
};

// This side's end of one of a child's output pipes, and the writer its bytes go to.
struct CaptureOutput {
  UniqueFd fd;
  Writer* to;
};

// Writes input's bytes as the child takes them while it hands each output's bytes to its
// writer as they come, all at once, so that a child never stalls on a pipe nobody serves; it
// returns once every output has reached its end, leaving unsent what input the child has not
// taken by then. The input is closed once it is all sent or the child stops reading, and a
// broken pipe never raises SIGPIPE in this process, whatever its disposition. An output
// whose writer fails is closed at once (the child then meets a broken pipe), and the first
// such failure, or a read failure, is returned at the end.
//
// When the deadline passes first, returns ErrCaptureDeadline; when poll fails, its error.
// After either the child may still be writing: the caller kills it rather than wait for it.
// Every descriptor given is closed on return.
Error Capture(CaptureInput input, std::span<CaptureOutput> outputs,
              std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace base
