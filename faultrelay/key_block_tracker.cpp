#include "faultrelay/key_block_tracker.h"

#include <algorithm>

#include "sentry/scrub.h"

namespace faultrelay {

void KeyBlockTracker::Feed(std::string_view data) {
  while (!data.empty()) {
    size_t end = data.find('\n');
    std::string_view piece = data.substr(0, end);
    size_t to_head = std::min(kKeptOfLine - head_.size(), piece.size());
    head_.append(piece.substr(0, to_head));
    piece.remove_prefix(to_head);
    tail_.append(piece.substr(piece.size() - std::min(piece.size(), kKeptOfLine)));
    if (tail_.size() > kKeptOfLine) tail_.erase(0, tail_.size() - kKeptOfLine);
    if (end == std::string_view::npos) return;
    EndLine();
    data.remove_prefix(end + 1);
  }
}

void KeyBlockTracker::EndLine() {
  // The blank keeps a marker from being made of the head's end and the tail's start.
  inside_ = sentry::InsidePrivateKeyAfter(head_ + " " + tail_, inside_);
  head_.clear();
  tail_.clear();
}

}  // namespace faultrelay
