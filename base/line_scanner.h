// Line-by-line reading with a bound on the line length, so that a file without line feeds
// cannot make a reader hold all of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace base {

// The error of a line that does not fit the scanner's bound.
extern const Error ErrLineTooLong;  // "line too long"

class LineScanner {
 public:
  // A line with its line feed may take up to max_line bytes.
  explicit LineScanner(Reader& reader, size_t max_line = 65536);

  // Moves to the next line. False at the end of the input, after a read error and at a line
  // longer than the bound; err() tells which. A last line without a line feed is a line; the
  // data read before a read error is given out first.
  bool Next();
  // The current line without its line feed, and without a carriage return right before it.
  std::string_view line() const { return line_; }
  // Why Next returned false: success at the end of the input, the read error, or
  // ErrLineTooLong.
  const Error& err() const { return err_; }

 private:
  Reader& reader_;
  const size_t max_line_;
  std::string buffer_;
  size_t start_ = 0;  // the first byte of buffer_ not yet given out
  bool input_ended_ = false;
  std::string line_;
  Error err_;
  Error read_err_;
};

}  // namespace base
