// A pipe whose two ends close themselves.
#pragma once

#include <expected>

#include "base/error.h"
#include "base/unique_fd.h"

namespace base {

// Both ends are close-on-exec, so that a child gets one only as a stream it was given
// (ChildOptions), and a reader sees the end of input once every writer's copy is closed.
struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Fails with "pipe: <reason>" (too many open files, say).
[[nodiscard]] std::expected<Pipe, Error> NewPipe();

}  // namespace base
