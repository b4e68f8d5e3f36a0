// Follows, through a stream written in pieces, whether its lines so far have left a private
// key block open (see sentry::InsidePrivateKeyAfter), so that a window cut out of the stream
// can tell whether it starts inside a key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace faultrelay {

class KeyBlockTracker {
 public:
  void Feed(std::string_view data);
  // Whether the lines ended so far leave a block open; a line not yet ended does not count.
  bool inside() const { return inside_; }

 private:
  void EndLine();

  // A line is read by its first and last bytes, where markers stand: a line of any length
  // costs bounded memory.
  static constexpr size_t kKeptOfLine = 128;
  std::string head_, tail_;
  bool inside_ = false;
};

}  // namespace faultrelay
