#include "dropslot/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace dropslot {
namespace {

// However many threads there are, down to the caller's alone, every task runs exactly once.
TEST(RunTasksTest, EveryTaskRunsOnceOnAnyNumberOfThreads) {
  for (size_t max_threads : {size_t{1}, size_t{2}, size_t{7}, size_t{1000}}) {
    SCOPED_TRACE(max_threads);
    std::vector<std::atomic<int>> runs(50);
    std::mutex mu;
    std::set<std::thread::id> threads;
    runTasks(runs.size(), [&](size_t i) {
      runs[i].fetch_add(1);
      std::lock_guard lock(mu);
      threads.insert(std::this_thread::get_id());
    }, max_threads);
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_LE(threads.size(), max_threads);
    if (max_threads == 1) {
      EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
  runTasks(0, [](size_t) { ADD_FAILURE() << "no task to run"; });
}

}  // namespace
}  // namespace dropslot
