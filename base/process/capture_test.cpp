#include "base/process/capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "base/process/pipe.h"
#include "base/process/process.h"
#include "testing/child_deadline.h"
#include "testing/failing_writer.h"
#include "testing/signal_action.h"

namespace base {
namespace {

// A child running sh -c script, with pipes to its standard input, output and error.
struct Shell {
  explicit Shell(const std::string& script) {
    auto in_pipe = NewPipe(), out_pipe = NewPipe(), err_pipe = NewPipe();
    EXPECT_TRUE(in_pipe && out_pipe && err_pipe);
    ChildOptions options;
    options.argv = {"sh", "-c", script};
    options.stdin_fd = in_pipe->read_end.get();
    options.stdout_fd = out_pipe->write_end.get();
    options.stderr_fd = err_pipe->write_end.get();
    auto started = Child::Start(options);
    EXPECT_TRUE(started.has_value()) << started.error().Text();
    child.emplace(std::move(*started));
    in = std::move(in_pipe->write_end);
    out = std::move(out_pipe->read_end);
    err = std::move(err_pipe->read_end);
  }
  std::optional<Child> child;
  UniqueFd in, out, err;
};

TEST(CaptureTest, FeedsAndReadsEveryStreamAtOnce) {
  // More than a pipe holds on each stream, in an order that stalls any one-stream-at-a-time
  // reader: the child writes all of its error before it reads its input.
  Shell sh("head -c 1000000 /dev/zero >&2; cat");
  const std::string input(1000000, 'x');
  StringWriter out, err;
  CaptureOutput outputs[] = {{std::move(sh.out), &out}, {std::move(sh.err), &err}};
  Error captured = Capture({std::move(sh.in), input}, outputs, testing_support::ChildDeadline());
  EXPECT_TRUE(captured.ok()) << captured.Text();
  EXPECT_EQ(out.bytes(), input);
  EXPECT_EQ(err.bytes().size(), 1000000u);
  EXPECT_TRUE(testing_support::WaitChild(*sh.child)->success());
}

TEST(CaptureTest, KeepsTheBoundAndReadsTheRestToTheEnd) {
  struct Case {
    std::string script;
    size_t limit;
    std::string kept;
    bool exceeded;
  } cases[] = {
      {"printf 0123456789", 10, "0123456789", false},
      {"printf 0123456789a", 10, "0123456789", true},
      {"printf 01; head -c 1000000 /dev/zero", 2, "01", true},
      {"true", 4, "", false},
  };
  for (const Case& c : cases) {
    Shell sh(c.script);
    BoundedCapture kept(c.limit);
    CaptureOutput outputs[] = {{std::move(sh.out), &kept}, {std::move(sh.err), &kept}};
    Error captured = Capture({}, outputs, testing_support::ChildDeadline());
    EXPECT_TRUE(captured.ok()) << c.script << ": " << captured.Text();
    EXPECT_EQ(kept.bytes(), c.kept) << c.script;
    EXPECT_EQ(kept.exceeded(), c.exceeded) << c.script;
    // Read to its end, the child was never cut off by a closed pipe.
    EXPECT_TRUE(testing_support::WaitChild(*sh.child)->success()) << c.script;
  }
}

TEST(CaptureTest, InputTheChildRefusesIsDroppedWithoutSigpipe) {
  testing_support::ScopedSignalAction default_pipe(SIGPIPE, SIG_DFL);
  Shell sh("exec 0<&-; echo done");
  StringWriter out;
  CaptureOutput outputs[] = {{std::move(sh.out), &out}};
  Error captured = Capture({std::move(sh.in), std::string(1000000, 'x')}, outputs, testing_support::ChildDeadline());
  EXPECT_TRUE(captured.ok()) << captured.Text();
  EXPECT_EQ(out.bytes(), "done\n");
  EXPECT_TRUE(testing_support::WaitChild(*sh.child)->success());
}

TEST(CaptureTest, DeadlineStopsTheWaitAndClosesEverything) {
  Shell sh("echo started; exec sleep 30");
  StringWriter out;
  CaptureOutput outputs[] = {{std::move(sh.out), &out}};
  Error err = Capture({std::move(sh.in), "unread"}, outputs, std::chrono::steady_clock::now());
  EXPECT_TRUE(Is(err, ErrCaptureDeadline)) << err.Text();
  EXPECT_FALSE(outputs[0].fd.valid());
  ASSERT_TRUE(sh.child->Signal(SIGKILL).ok());
  EXPECT_EQ(testing_support::WaitChild(*sh.child)->signal, SIGKILL);
}

// An output that is always ready, as from a child that never stops writing, keeps poll from
// timing out: the wait still ends at the deadline.
TEST(CaptureTest, DeadlineStopsTheWaitWhileOutputKeepsComing) {
  testing_support::FailingWriter endless_reader(Error::New("disk full"),
                                                size_t{1} << 30);  // fails only a capture that missed the deadline
  CaptureOutput outputs[] = {{UniqueFd(::open("/dev/zero", O_RDONLY | O_CLOEXEC)), &endless_reader}};
  ASSERT_TRUE(outputs[0].fd.valid());
  Error err = Capture({}, outputs, std::chrono::steady_clock::now());
  EXPECT_TRUE(Is(err, ErrCaptureDeadline)) << "the capture ended with: " << err.Text();
}

TEST(CaptureTest, AFailingWriterClosesItsStreamOnly) {
  // The child meets a broken pipe on the refused stream and still finishes the other.
  Shell sh("head -c 1000000 /dev/zero; echo \"head=$?\" >&2");
  testing_support::FailingWriter refusing(Error::New("disk full"));
  StringWriter err;
  CaptureOutput outputs[] = {{std::move(sh.out), &refusing}, {std::move(sh.err), &err}};
  EXPECT_EQ(Capture({}, outputs, testing_support::ChildDeadline()).Text(), "disk full");
  EXPECT_NE(err.bytes(), "head=0\n");
  EXPECT_TRUE(err.bytes().starts_with("head=")) << err.bytes();
  EXPECT_TRUE(testing_support::WaitChild(*sh.child)->success());
}

}  // namespace
}  // namespace base
