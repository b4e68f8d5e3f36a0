#include "faultrelay/kept_output.h"

#include <algorithm>

#include "base/format.h"

namespace faultrelay {

base::IoResult KeptOutput::Write(std::string_view data) {
  size_t size = data.size();
  total_ += size;
  size_t to_head = std::min(head_limit_ - head_.size(), data.size());
  head_.append(data.substr(0, to_head));
  before_tail_.Feed(data.substr(0, to_head));
  data.remove_prefix(to_head);
  // The byte before the tail's window tells whether the window starts a line.
  const size_t keep = tail_limit_ + 1;
  if (data.size() >= keep) {
    before_tail_.Feed(tail_);
    before_tail_.Feed(data.substr(0, data.size() - keep));
    tail_.assign(data.substr(data.size() - keep));
  } else {
    tail_.append(data);
    if (tail_.size() > 2 * keep) {
      const size_t dropped = tail_.size() - keep;
      before_tail_.Feed(std::string_view(tail_).substr(0, dropped));
      tail_.erase(0, dropped);
    }
  }
  return {size, {}};
}

std::string KeptOutput::Contents() const {
  if (total_ <= head_limit_ + tail_limit_) return head_ + tail_;
  std::string_view head = head_;
  head = head.substr(0, head.rfind('\n') + 1);  // nothing when no line ends in it

  // tail_ holds at least the window and the byte before it, or began right after the head.
  const std::string_view all = tail_;
  size_t start = all.size() - std::min(all.size(), tail_limit_);
  const char before = start > 0 ? all[start - 1] : head_.empty() ? '\n' : head_.back();
  if (before != '\n') start = std::min(all.find('\n', start), all.size() - 1) + 1;
  KeyBlockTracker tracker = before_tail_;
  tracker.Feed(all.substr(0, start));
  // Lines of a key whose start is left out go too, up to its end marker's line.
  while (tracker.inside() && start < all.size()) {
    size_t end = std::min(all.find('\n', start), all.size() - 1) + 1;
    tracker.Feed(all.substr(start, end - start));
    if (!tracker.inside()) break;
    start = end;
  }
  if (tracker.inside()) start = all.size();
  const std::string_view tail = all.substr(start);

  uint64_t left_out = total_ - head.size() - tail.size();
  std::string out(head);
  out += base::Sprintf("[... %d %s left out ...]\n", left_out, left_out == 1 ? "byte" : "bytes");
  out.append(tail);
  return out;
}

}  // namespace faultrelay
