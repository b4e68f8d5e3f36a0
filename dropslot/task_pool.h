// Running a batch's groups side by side on as many threads as the system gives.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>

namespace dropslot {

// How a task ended: done, or out of memory and to be run once more with more memory.
enum class TaskEnd { kDone, kOutOfMemory };

// Runs task(0) to task(n - 1) and returns when all have ended. Each task gets a thread of its
// own, up to max_threads in all (the caller's thread counts as one): when the system gives no
// more (a limit on processes, threads or memory), the threads there are take the remaining
// tasks in turn, down to the calling thread alone. A task that runs out of memory ends its
// thread, whose stack is then given back; once every other thread has ended, the caller runs
// it again alone, and what it gives then stands. So a batch that the caller alone could
// write is never lost to the memory its threads took. task must not throw.
void runTasks(size_t n, const std::function<TaskEnd(size_t)>& task,
              size_t max_threads = std::numeric_limits<size_t>::max());

}  // namespace dropslot
