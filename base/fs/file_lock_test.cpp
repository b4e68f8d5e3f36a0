#include "base/fs/file_lock.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/fs/mem_filesystem.h"
#include "testing/signal_action.h"
#include "testing/temp_dir.h"

namespace base {
namespace {

std::atomic<int> signals_seen{0};
void CountSignal(int) { ++signals_seen; }

class FileLockTest : public testing::Test {
 protected:
  // Each open is an open file of its own, and flock locks belong to open files: two opens in
  // one process contend as two processes would.
  std::unique_ptr<File> Open() {
    auto file = OsFileSystem().OpenFile(path_, kReadOnly | kCreate | kRegularOnly, 0644);
    EXPECT_TRUE(file.has_value()) << file.error().Text();
    return file ? std::move(*file) : nullptr;
  }

  static std::string TaskDir(pid_t tid) { return "/proc/self/task/" + std::to_string(tid); }
  static bool ThreadRuns(pid_t tid) { return access(TaskDir(tid).c_str(), F_OK) == 0; }

  // Waits until the thread tid sleeps in flock, as /proc tells (no clock is involved), or
  // has ended, which the caller's expectations then show.
  static void AwaitBlockedInFlock(pid_t tid) {
    const std::string at = TaskDir(tid) + "/syscall";
    for (;;) {
      std::ifstream in(at);
      if (!in) return;
      long number = -1;
      if (in >> number && number == SYS_flock) return;
      std::this_thread::yield();
    }
  }

  testing_support::TempDir tmp_;
  const std::string path_ = tmp_.Join(".lock");
};

TEST_F(FileLockTest, ATryFindsTheLockHeldUntilItIsReleasedOrTheFileClosed) {
  auto holder = Open(), other = Open();
  ASSERT_FALSE(LockFile(*holder, LockWait::kTry));
  Error held = LockFile(*other, LockWait::kTry);
  EXPECT_TRUE(Is(held, ErrLockHeld));
  EXPECT_EQ(held.Text(), "flock " + path_ + ": lock held by another process");

  ASSERT_FALSE(UnlockFile(*holder));
  ASSERT_FALSE(LockFile(*other, LockWait::kTry));
  EXPECT_TRUE(Is(LockFile(*holder, LockWait::kTry), ErrLockHeld));
  ASSERT_FALSE(other->Close());
  EXPECT_FALSE(LockFile(*holder, LockWait::kTry));
}

// A blocking lock sleeps in flock while the lock is held, a signal does not end the wait,
// and it is taken once the holder lets go.
TEST_F(FileLockTest, ABlockingLockWaitsThroughSignalsUntilTheHolderLetsGo) {
  testing_support::ScopedSignalAction count(SIGUSR1, CountSignal);  // without SA_RESTART: flock ends in EINTR
  signals_seen = 0;

  auto holder = Open(), waiter = Open();
  ASSERT_FALSE(LockFile(*holder, LockWait::kTry));
  std::atomic<pid_t> tid{0};
  Error got;
  std::thread thread([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    got = LockFile(*waiter, LockWait::kBlock);
  });
  while (tid == 0) std::this_thread::yield();
  AwaitBlockedInFlock(tid);
  pthread_kill(thread.native_handle(), SIGUSR1);
  while (signals_seen == 0 && ThreadRuns(tid)) std::this_thread::yield();
  AwaitBlockedInFlock(tid);  // back in flock after the interruption
  EXPECT_EQ(signals_seen, 1);
  EXPECT_FALSE(UnlockFile(*holder));
  thread.join();
  EXPECT_FALSE(got) << got.Text();
  EXPECT_TRUE(Is(LockFile(*holder, LockWait::kTry), ErrLockHeld));
}

TEST_F(FileLockTest, AFileWithoutADescriptorCannotBeLocked) {
  std::unique_ptr<FileSystem> mem = NewMemFileSystem();
  auto file = mem->OpenFile("/gw.lock", kReadOnly | kCreate, 0644);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(LockFile(**file, LockWait::kBlock).Text(),
            "cannot acquire file lock on /gw.lock: not a real operating-system file");
  EXPECT_EQ(UnlockFile(**file).Text(), "cannot release file lock on /gw.lock: not a real operating-system file");
}

}  // namespace
}  // namespace base
