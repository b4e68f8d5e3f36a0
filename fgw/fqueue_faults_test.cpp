// Failures that the real filesystem cannot be made to show, injected between the library
// and the real filesystem.
#include <gtest/gtest.h>

#include <new>

#include "base/fs/faulty_filesystem.h"
#include "fgw/fqueue.h"
#include "fgw/testing/fixtures.h"
#include "testing/temp_dir.h"

namespace fgw {
namespace {

using namespace std::chrono_literals;
using base::FsOp;

// Each test drives FQueue::Create through faulty_, which wraps the real filesystem, so a fault can
// be injected into one chosen call while the files themselves land in dir_, which DirEntries lists
// to see what was left behind.
class CreateFaultTest : public ::testing::Test {
 protected:
  CreateFaultTest() : faulty_(base::OsFileSystem()) {}

  std::vector<std::string> DirEntries() const { return fixtures::FileNames(dir_.path()); }

  testing_support::TempDir dir_;
  base::FaultyFileSystem faulty_;
  FQueue queue_ = NewFQueue(dir_.path(), "src", "dst", "method").value();
  FQueueHeader header_ = NewFqueueHeader(1000, 600s, fixtures::FixedClock).value();
};

// Every failure between creating the temporary file and renaming it leaves nothing behind.
TEST_F(CreateFaultTest, FailureBeforeTheRenameLeavesNoFile) {
  const std::string path = queue_.String();
  const std::string temp = path + "_tmp";
  // Each case fails the nth call of one operation: the first write is the header size and the
  // second is the header itself. The context is the prefix that Create puts before the injected
  // error's text.
  struct Case {
    FsOp op;
    int nth;
    std::string context;
  } cases[] = {
      {FsOp::kWrite, 1, "failed to write header size to temporary file '" + temp + "': "},
      {FsOp::kWrite, 2, "failed to write header (17/0) to temporary file '" + temp + "': "},
      {FsOp::kSync, 1, "failed to sync temporary file '" + temp + "': "},
      {FsOp::kClose, 1, "failed to close temporary file '" + temp + "': "},
      {FsOp::kRename, 1, "failed to rename temporary file '" + temp + "' to '" + path + "': "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    // Clears the previous case's fault so that only this case's one fault applies.
    faulty_.Reset();
    const base::Error injected = base::Error::New("injected fault");
    faulty_.FailNth(c.op, c.nth, injected);
    auto file = queue_.Create(faulty_, header_);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().Text(), c.context + "injected fault");
    // The injected error must stay matchable through the wrapping that Create adds.
    EXPECT_TRUE(base::Is(file.error(), injected));
    // On these failures Create calls teardownFile, which closes the temporary file and removes it
    // before returning the error.
    EXPECT_TRUE(DirEntries().empty());
  }
}

// Memory that runs out while the temporary file is made leaves nothing behind either.
TEST_F(CreateFaultTest, MemoryRunningOutBeforeTheRenameLeavesNoFile) {
  const std::pair<FsOp, int> calls[] = {
      {FsOp::kWrite, 1}, {FsOp::kWrite, 2}, {FsOp::kSync, 1}, {FsOp::kClose, 1}, {FsOp::kRename, 1}};
  for (const auto& [op, n] : calls) {
    SCOPED_TRACE(base::FsOpName(op));
    faulty_.Reset();
    faulty_.OutOfMemoryNth(op, n);
    // The throw bypasses every error return, so here only the TemporaryFileGuard destructor, run
    // during unwinding, removes the temporary file.
    EXPECT_THROW((void)queue_.Create(faulty_, header_), std::bad_alloc);
    EXPECT_TRUE(DirEntries().empty());
  }
}

TEST_F(CreateFaultTest, SilentShortWritesAreFailures) {
  const std::string temp = queue_.String() + "_tmp";
  // A write that stops short without reporting an error must still fail. The message names the
  // part that was cut (size or header), and the error matches base::ErrUnexpectedEOF.
  faulty_.ShortWriteNth(1, 2);
  auto file = queue_.Create(faulty_, header_);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().Text(), "failed to write header size to temporary file '" + temp + "': unexpected EOF");

  faulty_.Reset();
  faulty_.ShortWriteNth(2, 5);
  file = queue_.Create(faulty_, header_);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().Text(), "failed to write header (17/5) to temporary file '" + temp + "': unexpected EOF");
  EXPECT_TRUE(base::Is(file.error(), base::ErrUnexpectedEOF));
  EXPECT_TRUE(DirEntries().empty());
}

// Once renamed the file is complete, so a failing reopen leaves it for the next attempt.
TEST_F(CreateFaultTest, FailingReopenKeepsTheRenamedFile) {
  // The open that fails here comes after the rename, which Create reports as the failure to open
  // the FQueue file. Because guard.renamed is already set, the complete file under its final name
  // is kept.
  faulty_.FailNth(FsOp::kOpenFile, 2, base::Error::New("injected fault"));
  auto file = queue_.Create(faulty_, header_);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().Text(), "failed to open FQueue file '" + queue_.String() + "': injected fault");
  EXPECT_EQ(DirEntries(), std::vector<std::string>{queue_.Name()});
  EXPECT_EQ(testing_support::ReadFileOrDie(queue_.String()).size(), 21u);
}

}  // namespace
}  // namespace fgw
