#include "dropslot/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace dropslot {
namespace {

const std::thread::id caller = std::this_thread::get_id();

// However many threads there are, down to the caller's alone, every task runs exactly once.
TEST(RunTasksTest, EveryTaskRunsOnceOnAnyNumberOfThreads) {
  for (size_t max_threads : {size_t{1}, size_t{2}, size_t{7}, size_t{1000}}) {
    SCOPED_TRACE(max_threads);
    std::vector<std::atomic<int>> runs(50);
    std::mutex mu;
    std::set<std::thread::id> threads;
    runTasks(
        runs.size(),
        [&](size_t i) {
          runs[i].fetch_add(1);
          std::lock_guard lock(mu);
          threads.insert(std::this_thread::get_id());
          return TaskEnd::kDone;
        },
        max_threads);
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_LE(threads.size(), max_threads);
    if (max_threads == 1) {
      EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
  runTasks(0, [](size_t) {
    ADD_FAILURE() << "no task to run";
    return TaskEnd::kDone;
  });
}

// A task that runs out of memory beside other threads (their stacks took what it lacked) is
// run once more, on the caller's thread alone, after every other thread has ended.
TEST(RunTasksTest, TaskOutOfMemoryRunsAgainOnTheCallerAlone) {
  for (size_t max_threads : {size_t{1}, size_t{4}, size_t{1000}}) {
    SCOPED_TRACE(max_threads);
    std::vector<std::atomic<int>> runs(40), done(40);
    std::atomic<int> running{0};
    std::atomic<int> again_beside_others{0};
    runTasks(
        runs.size(),
        [&](size_t i) {
          const bool alone = ++running == 1;
          if (++runs[i] == 2 && (!alone || std::this_thread::get_id() != caller)) ++again_beside_others;
          // Long enough for the other threads to come by, so that some tasks meet them.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          const bool ran_alone = alone && running == 1;
          --running;
          if (!ran_alone && runs[i] == 1) return TaskEnd::kOutOfMemory;
          ++done[i];
          return TaskEnd::kDone;
        },
        max_threads);
    EXPECT_EQ(again_beside_others, 0);
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(done[i].load(), 1) << i;
      EXPECT_LE(runs[i].load(), 2) << i;
    }
  }
}

}  // namespace
}  // namespace dropslot
