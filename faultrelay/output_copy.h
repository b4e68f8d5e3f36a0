// Carrying a child's output from its pipes to the writers it is meant for.
#pragma once

#include <span>

#include "base/error.h"
#include "base/io.h"
#include "base/unique_fd.h"

namespace faultrelay {

// The read end of one output pipe and the writer its bytes go to.
struct OutputPipe {
  base::UniqueFd fd;
  base::Writer* to;
};

// Hands each pipe's bytes to its writer as they come, in order, until every pipe has reached
// end of input. All pipes are read at once, so a child writing to several never stalls on one
// that is not being read. When a writer fails with a broken pipe (its reader has gone), its
// pipe is closed at once: the child meets a broken pipe on its next write, as it would
// without the reporter in between. Any other failure of a writer (a stream that is read-only,
// a full disk) is not the child's: its pipe is still read to the end and handed to the
// writer, so that the child runs as it would alone. Returns the first failure.
base::Error copyOutput(std::span<OutputPipe> pipes);

}  // namespace faultrelay
