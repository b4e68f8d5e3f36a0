#include "faultrelay/kept_output.h"

#include <algorithm>

#include "base/format.h"

namespace faultrelay {

base::IoResult KeptOutput::Write(std::string_view data) {
  size_t size = data.size();
  total_ += size;
  size_t to_head = std::min(head_limit_ - head_.size(), data.size());
  head_.append(data.substr(0, to_head));
  data.remove_prefix(to_head);
  if (data.size() >= tail_limit_) {
    tail_.assign(data.substr(data.size() - tail_limit_));
  } else {
    tail_.append(data);
    if (tail_.size() > 2 * tail_limit_) tail_.erase(0, tail_.size() - tail_limit_);
  }
  return {size, {}};
}

std::string KeptOutput::Contents() const {
  std::string_view tail = tail_;
  tail.remove_prefix(tail.size() - std::min(tail.size(), tail_limit_));
  uint64_t left_out = total_ - head_.size() - tail.size();
  std::string out = head_;
  if (left_out > 0) {
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += base::Sprintf("[... %d %s left out ...]\n", left_out, left_out == 1 ? "byte" : "bytes");
  }
  out.append(tail);
  return out;
}

}  // namespace faultrelay
