#include "base/line_scanner.h"

#include <algorithm>

namespace base {

const Error ErrLineTooLong = Error::New("line too long");

LineScanner::LineScanner(Reader& reader, size_t max_line) : reader_(reader), max_line_(max_line) {}

bool LineScanner::Next() {
  for (;;) {
    std::string_view pending = std::string_view(buffer_).substr(start_);
    size_t newline = pending.find('\n');
    if (newline != std::string_view::npos || (input_ended_ && !pending.empty())) {
      size_t end = newline != std::string_view::npos ? newline : pending.size();
      line_.assign(pending.substr(0, end));
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      start_ += newline != std::string_view::npos ? end + 1 : end;
      return true;
    }
    if (pending.size() >= max_line_) {
      err_ = ErrLineTooLong;
      return false;
    }
    if (input_ended_) {
      err_ = read_err_;
      return false;
    }
    buffer_.erase(0, start_);
    start_ = 0;
    // Grown as lines need it, from a small start: most inputs are a few short lines, and
    // every page of a large buffer would be touched, and faulted in, to be zeroed.
    size_t have = buffer_.size();
    buffer_.resize(have + std::min(max_line_ - have, std::max<size_t>(1024, have)));
    IoResult r = reader_.Read(std::span<char>(buffer_).subspan(have));
    buffer_.resize(have + r.n);
    if (r.err) {
      input_ended_ = true;
      if (!Is(r.err, ErrEOF)) read_err_ = r.err;
    }
  }
}

}  // namespace base
