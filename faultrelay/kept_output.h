// The copy of a command's output stream that is kept for its failure report.
//
// A command can write without limit, while an event that the error-tracking service accepts
// is at most 1 MiB with at most 256 KiB of extra values. So the copy keeps the beginning of
// the stream, where the command says what it is doing, and the end, where it says why it
// failed, and drops what lies between; the stream itself is passed on whole elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/io.h"
#include "faultrelay/key_block_tracker.h"

namespace faultrelay {

inline constexpr size_t kKeptHeadBytes = 16 * 1024;
inline constexpr size_t kKeptTailBytes = 96 * 1024;

// Keeps the first head_limit and the last tail_limit bytes written, in memory bounded by
// about twice their sum. Writes never fail.
class KeptOutput : public base::Writer {
 public:
  explicit KeptOutput(size_t head_limit = kKeptHeadBytes, size_t tail_limit = kKeptTailBytes)
      : head_limit_(head_limit), tail_limit_(tail_limit) {}

  base::IoResult Write(std::string_view data) override;

  // Everything written, when it fits into the two limits together. Otherwise the whole lines
  // within the first head_limit bytes, the line "[... N bytes left out ...]", and the whole
  // lines within the last tail_limit bytes. Windows of whole lines keep a credential and its
  // name together, both in or both out (never "ord=Hunter2" left of "password=Hunter2"); and
  // when the tail's window opens inside a private key block, its lines up to the block's end
  // marker are left out too.
  std::string Contents() const;

  // How many bytes were written in all.
  uint64_t total() const { return total_; }

 private:
  size_t head_limit_;
  size_t tail_limit_;
  std::string head_;
  // The last bytes seen, and the one before them; holds up to twice as many so that trimming
  // it is rare.
  std::string tail_;
  // Fed with everything written before tail_.
  KeyBlockTracker before_tail_;
  uint64_t total_ = 0;
};

}  // namespace faultrelay
