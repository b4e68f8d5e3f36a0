#include "dropslot/task_pool.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace dropslot {
namespace {

// A group's work needs little stack (nothing in it recurses); the default of 8 MiB a thread
// would spend the memory a limit on the address space leaves for the records themselves.
constexpr size_t kStackSize = size_t{512} << 10;

struct Work {
  const std::function<TaskEnd(size_t)>& task;
  const size_t n;
  std::atomic<size_t> next{0};
  std::vector<size_t> again{};  // room for every task, made before any thread starts
  std::atomic<size_t> again_count{0};

  // Takes tasks until none is left or one runs out of memory: that one is kept for the
  // caller alone, and this thread takes no more.
  void Run() {
    for (size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
      if (task(i) == TaskEnd::kOutOfMemory) {
        again[again_count.fetch_add(1)] = i;
        return;
      }
    }
  }
};

void* RunWork(void* work) {
  static_cast<Work*>(work)->Run();
  return nullptr;
}

// A thread on a stack of its own, mapped here and unmapped once it has ended: the C library
// keeps the stacks of its own threads for later ones, so that the memory would not come back.
class Helper {
 public:
  bool Start(Work& work) {
    const size_t guard = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* memory =
        ::mmap(nullptr, kStackSize + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return false;
    stack_ = memory;
    mapped_ = kStackSize + guard;
    pthread_attr_t attr;
    bool started = ::mprotect(stack_, guard, PROT_NONE) == 0 && pthread_attr_init(&attr) == 0;
    if (started) {
      started = pthread_attr_setstack(&attr, static_cast<char*>(stack_) + guard, kStackSize) == 0 &&
                pthread_create(&thread_, &attr, RunWork, &work) == 0;
      pthread_attr_destroy(&attr);
    }
    if (!started) Unmap();
    return started;
  }

  void Join() {
    pthread_join(thread_, nullptr);
    Unmap();
  }

 private:
  void Unmap() {
    ::munmap(stack_, mapped_);
    stack_ = nullptr;
  }

  pthread_t thread_{};
  void* stack_ = nullptr;
  size_t mapped_ = 0;
};

}  // namespace

void runTasks(size_t n, const std::function<TaskEnd(size_t)>& task, size_t max_threads) {
  Work work{task, n};
  work.again.resize(n);
  // pthread_create rather than std::thread, which throws when the system refuses a thread
  // and cannot be given a stack of its own.
  std::vector<Helper> helpers(n > 1 ? std::min(n, std::max<size_t>(max_threads, 1)) - 1 : 0);
  size_t started = 0;
  while (started < helpers.size() && helpers[started].Start(work)) ++started;
  work.Run();
  for (size_t i = 0; i < started; ++i) helpers[i].Join();
  // Alone now, with the memory of every other thread back: the tasks no thread took, and
  // those that ran out of memory, each once more.
  for (size_t i = work.next.fetch_add(1); i < n; i = work.next.fetch_add(1)) task(i);
  for (size_t k = 0; k < work.again_count; ++k) task(work.again[k]);
}

}  // namespace dropslot
