/*
 * Tests FaultyFileSystem over a fresh in-memory filesystem, and once over the operating system's.
 * The counters live in state shared by the wrapper and every file it opened, so calls from several
 * files and threads add up in one place. A planned n-th call fails with the default or a given
 * error, or is cut short, and never reaches the inner filesystem. Set-up and checks go straight to
 * inner_, so they are neither counted nor faulted. Reset, thread safety and the Close that still
 * releases its descriptor are each checked.
 */
#include "base/fs/faulty_filesystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "base/fs/mem_filesystem.h"

namespace base {
namespace {

// Expects an error and returns it; when a value came back instead, it records the failure and
// returns an empty Error, so the caller's comparison fails too rather than crashing.
template <class T>
Error ErrorOf(const std::expected<T, Error>& result) {
  EXPECT_FALSE(result.has_value());
  return result.has_value() ? Error() : result.error();
}

// inner_ is declared before fs_, so it is built first and destroyed last, keeping the inner
// filesystem alive for as long as the wrapper refers to it.
class FaultyFileSystemTest : public testing::Test {
 protected:
  // Goes to inner_ directly, so the directory exists before any test and no MkdirAll is counted by
  // fs_.
  void SetUp() override { ASSERT_FALSE(inner_->MkdirAll("/q", 0755)); }

  // Writes through inner_, bypassing fs_, so preparing a file never uses up a planned n-th call.
  void Put(const std::string& path, std::string_view data) {
    auto file = inner_->OpenFile(path, kWriteOnly | kCreate | kTruncate, 0644);
    ASSERT_TRUE(file.has_value());
    ASSERT_FALSE(WriteAll(**file, data));
  }

  // Returns the error text in angle brackets instead of failing, so a mismatch shows why the inner
  // read did not work.
  std::string Inner(const std::string& path) {
    auto data = inner_->ReadFile(path);
    return data ? *data : "<" + data.error().Text() + ">";
  }

  std::unique_ptr<FileSystem> inner_ = NewMemFileSystem();
  FaultyFileSystem fs_{*inner_};
};

TEST_F(FaultyFileSystemTest, OpNamesAreDistinct) {
  std::set<std::string_view> names;
  for (FsOp op : kAllFsOps) names.insert(FsOpName(op));
  // The set drops duplicates, so equal sizes mean no two operations share a name.
  EXPECT_EQ(names.size(), std::size(kAllFsOps));
  EXPECT_EQ(FsOpName(FsOp::kOpen), "open");
  EXPECT_EQ(FsOpName(FsOp::kWrite), "write");
}

TEST_F(FaultyFileSystemTest, CountsEveryCallOfTheFileSystemAndOfItsFiles) {
  ASSERT_FALSE(fs_.MkdirAll("/q/d", 0755));
  auto a = fs_.OpenFile("/q/a", kReadWrite | kCreate, 0644);
  auto b = fs_.OpenFile("/q/b", kWriteOnly | kCreate, 0644);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ((*a)->Write("one").n, 3u);
  // a and b are separate files, yet these three writes count as calls 1 to 3 of a single Write
  // counter.
  EXPECT_EQ((*b)->Write("two").n, 3u);  // both files share the counters
  EXPECT_EQ((*a)->Write("three").n, 5u);
  ASSERT_TRUE((*a)->Seek(0, Whence::kStart).has_value());
  char buf[4];
  EXPECT_FALSE((*a)->Read(buf).err);
  EXPECT_FALSE((*a)->Sync());
  EXPECT_FALSE((*a)->Truncate(2));
  EXPECT_TRUE((*a)->Stat().has_value());
  EXPECT_FALSE((*a)->Chmod(0600));
  EXPECT_FALSE((*a)->Chown(-1, -1));
  EXPECT_FALSE((*a)->Close());
  EXPECT_TRUE((*a)->Close());  // a failing call counts as well
  // The missing file makes Open fail, yet the call still counts as the one kOpen below.
  EXPECT_FALSE(fs_.Open("/q/missing").has_value());
  EXPECT_TRUE(fs_.Stat("/q/a").has_value());
  EXPECT_TRUE(fs_.ReadFile("/q/a").has_value());
  EXPECT_FALSE(fs_.Rename("/q/a", "/q/c"));
  EXPECT_FALSE(fs_.Remove("/q/c"));
  EXPECT_TRUE(fs_.ReadDir("/q").has_value());

  // OpenFile ran twice (a and b), Write three times across both files and Close twice on a; every
  // other operation ran once.
  const std::pair<FsOp, int> want[] = {
      {FsOp::kOpen, 1},   {FsOp::kOpenFile, 2}, {FsOp::kStat, 1},     {FsOp::kReadFile, 1}, {FsOp::kRemove, 1},
      {FsOp::kRename, 1}, {FsOp::kMkdirAll, 1}, {FsOp::kReadDir, 1},  {FsOp::kRead, 1},     {FsOp::kWrite, 3},
      {FsOp::kSeek, 1},   {FsOp::kSync, 1},     {FsOp::kTruncate, 1}, {FsOp::kFileStat, 1}, {FsOp::kClose, 2},
      {FsOp::kChmod, 1},  {FsOp::kChown, 1},
  };
  // Keeps the table in step with kAllFsOps, so an operation added later cannot go unchecked.
  ASSERT_EQ(std::size(want), std::size(kAllFsOps));
  for (auto [op, n] : want) EXPECT_EQ(fs_.Calls(op), n) << FsOpName(op);
  // Path and Fd are not operations that can fail, so they are not counted.
  EXPECT_EQ((*b)->Path(), "/q/b");
  // -1 because the inner file lives in memory and has no descriptor.
  EXPECT_EQ((*b)->Fd(), -1);
}

TEST_F(FaultyFileSystemTest, TheThirdWriteFailsAndOnlyIt) {
  auto file = fs_.OpenFile("/q/log", kWriteOnly | kCreate | kAppend, 0644);
  ASSERT_TRUE(file.has_value());
  // Planned after the open: only Write calls count towards 3, whatever was opened before.
  fs_.FailNth(FsOp::kWrite, 3);
  EXPECT_FALSE((*file)->Write("1").err);
  EXPECT_FALSE((*file)->Write("2").err);
  IoResult third = (*file)->Write("3");
  // Nothing was written, because the injected failure returns before the inner file is reached.
  EXPECT_EQ(third.n, 0u);
  EXPECT_EQ(third.err.Text(), "write /q/log: injected fault");
  EXPECT_TRUE(Is(third.err, ErrInjectedFault));
  EXPECT_FALSE(Is(third.err, ErrNotExist));
  // A plan fires once; the fourth call passes again.
  EXPECT_FALSE((*file)->Write("4").err);
  EXPECT_EQ(Inner("/q/log"), "124");  // the failed write never reached the inner file
  EXPECT_EQ(fs_.Calls(FsOp::kWrite), 4);
}

TEST_F(FaultyFileSystemTest, AGivenErrorIsReturnedAsItIs) {
  Error full = PathError("write", "/q/log", ENOSPC);
  fs_.FailNth(FsOp::kWrite, 1, full);
  // Open and OpenFile have separate counters, so the OpenFile below does not count, and of the
  // three Opens only the second fails.
  fs_.FailNth(FsOp::kOpen, 2, ErrNotExist);
  auto file = fs_.OpenFile("/q/log", kWriteOnly | kCreate, 0644);
  ASSERT_TRUE(file.has_value());
  IoResult r = (*file)->Write("x");
  EXPECT_EQ(r.err, full);
  EXPECT_EQ(r.err.Text(), "write /q/log: no space left on device");
  EXPECT_TRUE(fs_.Open("/q/log").has_value());
  EXPECT_EQ(ErrorOf(fs_.Open("/q/log")), ErrNotExist);
  EXPECT_TRUE(fs_.Open("/q/log").has_value());
}

// The default error names the operation and the path the call was given.
TEST_F(FaultyFileSystemTest, EveryOperationCanFailWithTheDefaultError) {
  Put("/q/f", "data");
  // The first pass below makes one call of each operation, so every planned failure lands on the
  // call in the got table.
  for (FsOp op : kAllFsOps) fs_.FailNth(op, 2);
  auto file = fs_.OpenFile("/q/f", kReadWrite, 0644);  // the first call of each passes
  ASSERT_TRUE(file.has_value());
  File& f = **file;
  char buf[2];
  ASSERT_FALSE(f.Read(buf).err);
  ASSERT_FALSE(f.Write("x").err);
  ASSERT_TRUE(f.Seek(0, Whence::kStart).has_value());
  ASSERT_FALSE(f.Sync());
  ASSERT_FALSE(f.Truncate(4));
  ASSERT_TRUE(f.Stat().has_value());
  ASSERT_FALSE(f.Chmod(0644));
  ASSERT_FALSE(f.Chown(-1, -1));
  auto other = fs_.Open("/q/f");
  ASSERT_TRUE(other.has_value());
  ASSERT_FALSE((*other)->Close());
  ASSERT_TRUE(fs_.Stat("/q/f").has_value());
  ASSERT_TRUE(fs_.ReadFile("/q/f").has_value());
  ASSERT_FALSE(fs_.MkdirAll("/q/d", 0755));
  Put("/q/r1", "");
  ASSERT_FALSE(fs_.Rename("/q/r1", "/q/r2"));
  Put("/q/gone", "");
  ASSERT_FALSE(fs_.Remove("/q/gone"));
  ASSERT_TRUE(fs_.ReadDir("/q").has_value());

  // Braced initializers run in order, so each entry is the second call of its operation.
  // Beforehand /q/f went from "data" to "daxa": Read took "da", the write of "x" replaced byte 2,
  // and Truncate(4) kept all four bytes.
  std::pair<Error, std::string> got[] = {
      {f.Read(buf).err, "read /q/f"},
      {f.Write("y").err, "write /q/f"},
      {ErrorOf(f.Seek(0, Whence::kStart)), "seek /q/f"},
      {f.Sync(), "sync /q/f"},
      {f.Truncate(0), "truncate /q/f"},
      {ErrorOf(f.Stat()), "filestat /q/f"},
      {f.Chmod(0600), "chmod /q/f"},
      {f.Chown(-1, -1), "chown /q/f"},
      {ErrorOf(fs_.Open("/q/f")), "open /q/f"},
      {ErrorOf(fs_.OpenFile("/q/f", kReadOnly, 0)), "openfile /q/f"},
      {ErrorOf(fs_.Stat("/q/f")), "stat /q/f"},
      {ErrorOf(fs_.ReadFile("/q/f")), "readfile /q/f"},
      {fs_.MkdirAll("/q/e", 0755), "mkdirall /q/e"},
      {fs_.Rename("/q/f", "/q/h"), "rename /q/f /q/h"},
      {fs_.Remove("/q/f"), "remove /q/f"},
      {ErrorOf(fs_.ReadDir("/q")), "readdir /q"},
      {f.Close(), "close /q/f"},
  };
  ASSERT_EQ(std::size(got), std::size(kAllFsOps));
  // Each default error names the call's own operation and path, and Is() still finds
  // ErrInjectedFault.
  for (const auto& [err, where] : got) {
    EXPECT_EQ(err.Text(), where + ": injected fault");
    EXPECT_TRUE(Is(err, ErrInjectedFault)) << where;
  }
  // None of them reached the inner filesystem.
  EXPECT_EQ(Inner("/q/f"), "daxa");
  // The failed MkdirAll and Rename left no trace on the inner filesystem.
  EXPECT_TRUE(Is(ErrorOf(inner_->Stat("/q/e")), ErrNotExist));
  EXPECT_TRUE(Is(ErrorOf(inner_->Stat("/q/h")), ErrNotExist));
}

TEST_F(FaultyFileSystemTest, FailedCallsLeaveTheInnerFileSystemUntouched) {
  Put("/q/keep", "0123456789");
  // Each plan hits the first call of its operation, so each of the calls below fails at once.
  fs_.FailNth(FsOp::kOpenFile, 1);
  fs_.FailNth(FsOp::kRemove, 1);
  fs_.FailNth(FsOp::kRename, 1);
  fs_.FailNth(FsOp::kMkdirAll, 1);
  fs_.FailNth(FsOp::kTruncate, 1);
  fs_.FailNth(FsOp::kSeek, 1);
  // The create flag did nothing, because the failed OpenFile never reached the inner filesystem.
  EXPECT_FALSE(fs_.OpenFile("/q/created", kWriteOnly | kCreate, 0644).has_value());
  EXPECT_TRUE(Is(ErrorOf(inner_->Stat("/q/created")), ErrNotExist));
  // A returned Error is true, so this checks that Remove failed; the next line's Rename fails the
  // same way.
  EXPECT_TRUE(fs_.Remove("/q/keep"));
  EXPECT_TRUE(fs_.Rename("/q/keep", "/q/moved"));
  EXPECT_TRUE(fs_.MkdirAll("/q/d/e", 0755));
  // Not even the missing parent /q/d was made.
  EXPECT_TRUE(Is(ErrorOf(inner_->Stat("/q/d")), ErrNotExist));
  EXPECT_TRUE(Is(ErrorOf(inner_->Stat("/q/moved")), ErrNotExist));

  // This is the second OpenFile call and passes; Read is not planned, so it moves the position to
  // 3.
  auto file = fs_.OpenFile("/q/keep", kReadWrite, 0644);
  ASSERT_TRUE(file.has_value());
  char buf[3];
  ASSERT_EQ((*file)->Read(buf).n, 3u);
  // The failed Truncate left the ten bytes in place, as the last check shows.
  EXPECT_TRUE((*file)->Truncate(0));
  EXPECT_FALSE((*file)->Seek(0, Whence::kStart).has_value());
  ASSERT_EQ((*file)->Read(buf).n, 3u);  // the failed seek did not move the position
  EXPECT_EQ(std::string(buf, 3), "345");
  EXPECT_EQ(Inner("/q/keep"), "0123456789");
}

TEST_F(FaultyFileSystemTest, ShortWriteWithAnError) {
  Error full = PathError("write", "/q/f", ENOSPC);
  // Plans Write call 2 to pass only its first 3 bytes and to return full with that count.
  fs_.ShortWriteNth(2, 3, full);
  auto file = fs_.OpenFile("/q/f", kWriteOnly | kCreate, 0644);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ((*file)->Write("first|").n, 6u);
  IoResult r = (*file)->Write("second|");
  // Of "second|" only "sec" reached the file, and the count says so.
  EXPECT_EQ(r.n, 3u);
  EXPECT_EQ(r.err, full);
  EXPECT_EQ(Inner("/q/f"), "first|sec");
  EXPECT_FALSE((*file)->Write("third").err);
  EXPECT_EQ(Inner("/q/f"), "first|secthird");
  // The library's writer reports it as the cause.
  fs_.ShortWriteNth(4, 1, full);
  // The writes of "first|", "second|" and "third" used calls 1 to 3, so WriteAll's first write is
  // call 4: it keeps "X" and returns full, which WriteAll returns without writing "YZ".
  EXPECT_EQ(WriteAll(**file, "XYZ"), full);
  EXPECT_EQ(Inner("/q/f"), "first|secthirdX");
}

TEST_F(FaultyFileSystemTest, SilentShortWrite) {
  // No error is given, so call 1 is cut to 2 bytes and reports success.
  fs_.ShortWriteNth(1, 2);
  auto file = fs_.OpenFile("/q/f", kWriteOnly | kCreate, 0644);
  ASSERT_TRUE(file.has_value());
  IoResult r = (*file)->Write("abcdef");
  EXPECT_EQ(r.n, 2u);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(Inner("/q/f"), "ab");
  // A caller that checks the count and writes the rest gets it all on disk.
  fs_.ShortWriteNth(2, 1);
  // WriteAll's first write is call 2 and keeps only "c"; seeing the short count, WriteAll writes
  // the rest, "def", as call 3.
  EXPECT_FALSE(WriteAll(**file, "cdef"));
  EXPECT_EQ(Inner("/q/f"), "abcdef");
  EXPECT_EQ(fs_.Calls(FsOp::kWrite), 3);  // "c", then "def"
  // keep beyond the data passes it all.
  fs_.ShortWriteNth(4, 100);
  // Call 4 keeps up to 100 bytes of a 2-byte write, so nothing is cut.
  EXPECT_EQ((*file)->Write("gh").n, 2u);
  EXPECT_EQ(Inner("/q/f"), "abcdefgh");
}

TEST_F(FaultyFileSystemTest, FailNthWinsOverAShortWriteOfTheSameCall) {
  fs_.ShortWriteNth(1, 1);
  // Both plans target Write call 1; the failure is checked first, so none of the bytes, not even
  // the one the short write would keep, reach the file.
  fs_.FailNth(FsOp::kWrite, 1);
  auto file = fs_.OpenFile("/q/f", kWriteOnly | kCreate, 0644);
  ASSERT_TRUE(file.has_value());
  IoResult r = (*file)->Write("abc");
  EXPECT_EQ(r.n, 0u);
  EXPECT_TRUE(Is(r.err, ErrInjectedFault));
  EXPECT_EQ(Inner("/q/f"), "");
}

TEST_F(FaultyFileSystemTest, AFailedCloseStillClosesTheInnerFile) {
  // A real directory and OsFileSystem are needed here, because only an operating-system file has a
  // descriptor whose release can be observed.
  char dir[] = "/tmp/faulty_close_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  FaultyFileSystem os(OsFileSystem());
  std::string path = std::string(dir) + "/f";
  auto file = os.OpenFile(path, kWriteOnly | kCreate, 0644);
  ASSERT_TRUE(file.has_value());
  int fd = (*file)->Fd();
  ASSERT_GE(fd, 0);
  // Planned after the open, so the next Close is call 1.
  os.FailNth(FsOp::kClose, 1);
  EXPECT_EQ((*file)->Close().Text(), "close " + path + ": injected fault");
  // Fd reads -1 after the failed Close, so the inner file counts as closed.
  EXPECT_EQ((*file)->Fd(), -1);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // the descriptor was released
  EXPECT_EQ(errno, EBADF);
  Error again = (*file)->Close();
  // The second Close is not planned, so it reaches the inner file, which reports the closed
  // descriptor as EBADF.
  EXPECT_EQ(again.Text(), "close " + path + ": bad file descriptor");
  EXPECT_EQ((*file)->Write("x").err.Text(), "write " + path + ": bad file descriptor");
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing out of the test.
  std::filesystem::remove_all(dir, ec);
}

TEST_F(FaultyFileSystemTest, ResetForgetsCountsAndPlans) {
  fs_.FailNth(FsOp::kMkdirAll, 1);
  // Would have cut the first write to nothing, had Reset not dropped the plan.
  fs_.ShortWriteNth(1, 0);
  EXPECT_TRUE(fs_.Stat("/q").has_value());
  EXPECT_EQ(fs_.Calls(FsOp::kStat), 1);
  // After Reset the counts start at 0 again, so both MkdirAll and the write below are call 1 and
  // pass.
  fs_.Reset();
  EXPECT_EQ(fs_.Calls(FsOp::kStat), 0);
  EXPECT_FALSE(fs_.MkdirAll("/q/d", 0755));
  auto file = fs_.OpenFile("/q/f", kWriteOnly | kCreate, 0644);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ((*file)->Write("abc").n, 3u);
  // The one MkdirAll after Reset is the only one counted.
  EXPECT_EQ(fs_.Calls(FsOp::kMkdirAll), 1);
}

// The n-th call is counted exactly once across threads: exactly one of many writes fails.
TEST_F(FaultyFileSystemTest, CountsAreExactAcrossThreads) {
  // 4 threads times 250 writes make 1000 calls, so call 500 falls in the middle of the run.
  constexpr int kThreads = 4;
  constexpr int kWrites = 250;
  fs_.FailNth(FsOp::kWrite, 500);
  // Each thread adds to its own slot, so the failure tally needs no lock.
  std::vector<int> failed(kThreads);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto file = fs_.OpenFile("/q/f" + std::to_string(t), kWriteOnly | kCreate, 0644);
      // A failed open only shortens the run; the counts checked below then show it.
      if (!file) return;
      for (int i = 0; i < kWrites; ++i) failed[t] += (*file)->Write("x").err ? 1 : 0;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(fs_.Calls(FsOp::kWrite), kThreads * kWrites);
  EXPECT_EQ(fs_.Calls(FsOp::kOpenFile), kThreads);
  int total = 0;
  for (int f : failed) total += f;
  // Exactly one failure across all threads means each call got its own number.
  EXPECT_EQ(total, 1);
}

}  // namespace
}  // namespace base
