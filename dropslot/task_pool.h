// Running a batch's groups side by side on as many threads as the system gives.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>

namespace dropslot {

// Runs task(0) to task(n - 1), each once, and returns when all have ended. Each task gets a
// thread of its own, up to max_threads in all (the caller's thread counts as one): when the
// system gives no more (a limit on processes, threads or memory), the threads there are take
// the remaining tasks in turn, down to the calling thread alone. task must not throw.
void runTasks(size_t n, const std::function<void(size_t)>& task,
              size_t max_threads = std::numeric_limits<size_t>::max());

}  // namespace dropslot
