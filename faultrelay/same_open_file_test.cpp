#include "faultrelay/same_open_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/temp_dir.h"

namespace faultrelay {
namespace {

// Descriptors that the test closes when it ends.
class Fds {
 public:
  ~Fds() {
    for (int fd : fds_) ::close(fd);
  }
  int Keep(int fd) {
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    return fd;
  }

 private:
  std::vector<int> fds_;
};

class SameOpenFileTest : public ::testing::Test {
 protected:
  int Open(int flags) { return fds_.Keep(::open(path_.c_str(), flags | O_CLOEXEC | O_CREAT, 0644)); }

  testing_support::TempDir dir_;
  std::string path_ = dir_.Join("log");
  Fds fds_;
};

TEST_F(SameOpenFileTest, OneDescriptionDuplicatedIsTheSameBothWays) {
  int log = Open(O_WRONLY);
  int dup = fds_.Keep(::dup(log));
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  fds_.Keep(pipe_ends[0]);
  int pipe_dup = fds_.Keep(::dup(fds_.Keep(pipe_ends[1])));
  for (auto same : {SameOpenFile, SameOpenFileByStatus}) {
    EXPECT_TRUE(same(log, dup));
    EXPECT_TRUE(same(pipe_ends[1], pipe_dup));
    EXPECT_FALSE(same(log, pipe_ends[1]));
    EXPECT_FALSE(same(log, -1));
  }
}

TEST_F(SameOpenFileTest, TwoOpensOfOneFileDifferWhereAWriterWouldSeeIt) {
  int log = Open(O_WRONLY);
  // The kernel tells two descriptions apart even when nothing else does.
  EXPECT_FALSE(SameOpenFile(log, Open(O_WRONLY)));
  // Without it, a writer could not tell these apart: one file, one offset, one set of flags.
  EXPECT_TRUE(SameOpenFileByStatus(log, Open(O_WRONLY)));
  EXPECT_FALSE(SameOpenFileByStatus(log, Open(O_WRONLY | O_APPEND)));
  int moved = Open(O_WRONLY);
  ASSERT_EQ(::lseek(moved, 5, SEEK_SET), 5);
  EXPECT_FALSE(SameOpenFileByStatus(log, moved));
}

}  // namespace
}  // namespace faultrelay
