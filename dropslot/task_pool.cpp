#include "dropslot/task_pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace dropslot {
namespace {

// A group's work needs little stack (nothing in it recurses); the default of 8 MiB a thread
// would spend the memory a limit on the address space leaves for the records themselves.
constexpr size_t kStackSize = size_t{512} << 10;

struct Work {
  const std::function<void(size_t)>& task;
  const size_t n;
  std::atomic<size_t> next{0};

  void Run() {
    for (size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) task(i);
  }
};

void* RunWork(void* work) {
  static_cast<Work*>(work)->Run();
  return nullptr;
}

}  // namespace

void runTasks(size_t n, const std::function<void(size_t)>& task, size_t max_threads) {
  Work work{task, n};
  // pthread_create rather than std::thread, which throws when the system refuses a thread
  // and cannot be given a smaller stack.
  std::vector<pthread_t> helpers(n > 1 ? std::min(n, std::max<size_t>(max_threads, 1)) - 1 : 0);
  size_t started = 0;
  pthread_attr_t attr;
  const bool sized = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kStackSize) == 0;
  while (started < helpers.size() && pthread_create(&helpers[started], sized ? &attr : nullptr, RunWork, &work) == 0) {
    ++started;
  }
  if (sized) pthread_attr_destroy(&attr);
  work.Run();
  for (size_t i = 0; i < started; ++i) pthread_join(helpers[i], nullptr);
}

}  // namespace dropslot
