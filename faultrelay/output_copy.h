// Carrying a child's output from its pipes to the writers it is meant for.
#pragma once

#include <span>

#include "base/error.h"
#include "base/io.h"

namespace faultrelay {

// The read end of one output pipe, owned by the caller, and the writer its bytes go to.
struct OutputPipe {
  int fd;
  base::Writer* to;
};

// Hands each pipe's bytes to its writer as they come, in order, until every pipe has reached
// end of input. All pipes are read at once, so a child writing to several never stalls on one
// that is not being read. A writer that fails is not called again, yet its pipe is still read
// to the end so that the child never blocks on it. Returns the first failure.
base::Error copyOutput(std::span<const OutputPipe> pipes);

}  // namespace faultrelay
