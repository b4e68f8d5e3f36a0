// Writers that stand for an operating-system descriptor, so that a child can be given the
// descriptor itself instead of a pipe whose contents are copied to the writer.
#pragma once

#include "base/io.h"

namespace faultrelay {

class FdBacked {
 public:
  virtual ~FdBacked() = default;
  // The descriptor whose writes this writer performs; it stays owned by the caller.
  virtual int Fd() const = 0;
};

// An open descriptor (the reporter's standard output or standard error) as a writer.
class FdStreamWriter : public base::FdWriter, public FdBacked {
 public:
  explicit FdStreamWriter(int fd) : base::FdWriter(fd), fd_(fd) {}
  int Fd() const override { return fd_; }

 private:
  int fd_;
};

}  // namespace faultrelay
