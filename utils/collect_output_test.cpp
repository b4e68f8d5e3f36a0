/*
 * Tests CollectOutputContext and newContextCmd in two ways. Real processes cover the byte bound,
 * deadlines, cancellation and destruction. A scripted ContextCmd, injected through the global
 * commandFactory, covers failures a real process cannot be made to show. Because commandFactory is
 * shared by every test, ExecTest's destructor puts the real factory back after each one. The
 * expected error texts hold one joined member per line, in the order limit, read, wait, context.
 */
#include "utils/collect_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "base/format.h"

namespace utils {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Puts the real factory back after a test that replaced it.
class ExecTest : public ::testing::Test {
 protected:
  ~ExecTest() override { commandFactory = newContextCmd; }
};

// The counting factory shows that the bound is checked before commandFactory is ever called. Each
// bound appears in its own message, as in "got -1".
TEST_F(ExecTest, NonPositiveBoundStartsNothing) {
  int made = 0;
  commandFactory = [&](Context& ctx, const std::string& name, const std::vector<std::string>& args) {
    ++made;
    return newContextCmd(ctx, name, args);
  };
  for (int64_t bound : {int64_t{0}, int64_t{-1}}) {
    Context ctx;
    CollectedOutput got = CollectOutputContext(ctx, bound, "echo", {"hi"});
    EXPECT_EQ(got.output, "");
    EXPECT_EQ(got.err.Text(), base::Sprintf("CollectOutputContext: maxBytes must be positive, got %d", bound));
  }
  EXPECT_EQ(made, 0);
}

// Five bytes under a bound of 5 fill kept exactly without exceeding it, so there is no kill and no
// StdoutLimitExceeded. Only a byte beyond the bound breaches it.
TEST_F(ExecTest, OutputOfExactlyTheBoundIsWhole) {
  Context ctx;
  CollectedOutput got = CollectOutputContext(ctx, 5, "printf", {"hello"});
  EXPECT_EQ(got.output, "hello");
  EXPECT_TRUE(got.err.ok()) << got.err.Text();
}

// The largest int64_t is cast to size_t for BoundedCapture; such a bound must be accepted and the
// whole output read.
TEST_F(ExecTest, LargestBoundReadsEverything) {
  Context ctx;
  CollectedOutput got = CollectOutputContext(ctx, std::numeric_limits<int64_t>::max(), "printf", {"abc"});
  EXPECT_EQ(got.output, "abc");
  EXPECT_TRUE(got.err.ok()) << got.err.Text();
}

// yes writes "ab\n" without end, and a bound of 7 keeps 3+3+1 bytes. readBounded kills the command
// at the first excess and drains the rest. A read failing while discarding is no error, so the
// join holds only the limit and Wait's "signal: killed".
TEST_F(ExecTest, FloodIsCutAndTheCommandKilled) {
  Context ctx;
  CollectedOutput got = CollectOutputContext(ctx, 7, "yes", {"ab"});
  EXPECT_EQ(got.output, "ab\nab\na");
  EXPECT_EQ(got.err.Text(), "subprocess stdout exceeded limit\nsignal: killed");
  EXPECT_TRUE(base::Is(got.err, StdoutLimitExceeded));
}

// Start fails before any process exists, so the output is empty and the error carries the "start
// <name>: " prefix.
TEST_F(ExecTest, MissingCommandFailsToStart) {
  Context ctx;
  CollectedOutput got = CollectOutputContext(ctx, 100, "kovrin-no-such-command", {});
  EXPECT_EQ(got.output, "");
  EXPECT_EQ(got.err.Text(),
            "start kovrin-no-such-command: exec: \"kovrin-no-such-command\": executable file not found in $PATH");
}

// Wait turns exit 3 into "exit status 3", while the bytes read before it are kept. The limit, read
// and context members are empty, so the join holds that one line.
TEST_F(ExecTest, FailingCommandKeepsItsOutput) {
  Context ctx;
  CollectedOutput got = CollectOutputContext(ctx, 100, "sh", {"-c", "printf partial; echo oops >&2; exit 3"});
  EXPECT_EQ(got.output, "partial") << "standard error goes to the null device";
  EXPECT_EQ(got.err.Text(), "exit status 3");
}

// The watcher's poll times out at the 200 ms deadline and kills sleep. Wait's error comes before
// ctx.Err() in the join, and base::Is still finds the deadline error inside it.
TEST_F(ExecTest, CommandPastItsDeadlineIsKilled) {
  Context ctx = Context::WithTimeout(200ms);
  CollectedOutput got = CollectOutputContext(ctx, 100, "sleep", {"60"});
  EXPECT_EQ(got.err.Text(), "signal: killed\ncontext deadline exceeded");
  EXPECT_TRUE(base::Is(got.err, ErrDeadlineExceeded));
}

// Cancel runs the OnCancel callback on the canceller thread, and the callback writes the eventfd.
// The watcher wakes with stopping_ still false and kills the process. The thread refers to ctx, so
// it is joined before the checks.
TEST_F(ExecTest, CancellingFromAnotherThreadKills) {
  Context ctx;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    ctx.Cancel();
  });
  CollectedOutput got = CollectOutputContext(ctx, 100, "sleep", {"60"});
  canceller.join();
  EXPECT_EQ(got.err.Text(), "signal: killed\ncontext canceled");
}

// Start checks ctx.Err() before spawning, so an ended context spawns nothing, and the error
// carries the start prefix.
TEST_F(ExecTest, EndedContextStartsNothing) {
  Context ctx;
  ctx.Cancel();
  CollectedOutput got = CollectOutputContext(ctx, 100, "echo", {"hi"});
  EXPECT_EQ(got.output, "");
  EXPECT_EQ(got.err.Text(), "start echo: context canceled");
}

// The shell prints its own pid and then execs sleep, so the pid read is the sleeping process; the
// read also waits until it runs. Destroying cmd kills and reaps it, after which kill with signal 0
// fails.
TEST_F(ExecTest, CommandDestroyedUnwaitedIsKilledAndReaped) {
  Context ctx;
  auto cmd = newContextCmd(ctx, "sh", {"-c", "echo $$; exec sleep 60"});
  auto pipe = cmd->StdoutPipe();
  ASSERT_TRUE(pipe.has_value());
  ASSERT_TRUE(cmd->Start().ok());
  char buf[32];
  base::IoResult r = (*pipe)->Read(buf);
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  const pid_t pid = std::stoi(std::string(buf, r.n));
  cmd.reset();
  EXPECT_NE(::kill(pid, 0), 0) << "process " << pid << " outlived its command";
}

// StdoutPipe is refused the second time and after Start. A second Wait reports "already" instead
// of reaping again.
TEST_F(ExecTest, PipeOnlyBeforeStartAndOnlyOnce) {
  Context ctx;
  auto cmd = newContextCmd(ctx, "true", {});
  ASSERT_TRUE(cmd->StdoutPipe().has_value());
  EXPECT_FALSE(cmd->StdoutPipe().has_value());
  ASSERT_TRUE(cmd->Start().ok());
  EXPECT_FALSE(cmd->StdoutPipe().has_value());
  EXPECT_TRUE(cmd->Wait().ok());
  EXPECT_THAT(cmd->Wait().Text(), HasSubstr("already"));
}

// A command made of scripted answers, for the failures a real process cannot be made to show.
class ScriptedCmd : public ContextCmd {
 public:
  // Each field answers one ContextCmd method; output is consumed by reads, and kills, when set,
  // counts Kill calls.
  struct Script {
    base::Error pipe_err = {};
    std::string output = {};
    base::Error read_err = {};  // after the output
    base::Error wait_err = {};
    int* kills = nullptr;
  };
  // reader_ only keeps a reference to this command. It reads script_.output through that
  // reference, and script_ is declared first.
  explicit ScriptedCmd(Script script) : script_(std::move(script)), reader_(*this) {}

  void Kill() override {
    if (script_.kills) ++*script_.kills;
  }
  base::Error Start() override { return {}; }
  [[nodiscard]] std::expected<base::Reader*, base::Error> StdoutPipe() override {
    if (script_.pipe_err) return std::unexpected(script_.pipe_err);
    return &reader_;
  }
  base::Error Wait() override { return script_.wait_err; }

 private:
  class Reader : public base::Reader {
   public:
    explicit Reader(ScriptedCmd& cmd) : cmd_(cmd) {}
    // Output is handed out in chunks of at most the buffer's size. Once it is empty, each read
    // returns read_err if set, else EOF, so read_err always follows the whole output.
    base::IoResult Read(std::span<char> buf) override {
      std::string& left = cmd_.script_.output;
      if (left.empty()) return {0, cmd_.script_.read_err ? cmd_.script_.read_err : base::ErrEOF};
      size_t n = std::min(buf.size(), left.size());
      left.copy(buf.data(), n);
      left.erase(0, n);
      return {n, {}};
    }

   private:
    ScriptedCmd& cmd_;
  };

  Script script_;
  Reader reader_;
};

// The lambda captures the script by value, so each CollectOutputContext call consumes a fresh copy
// with the full output.
void UseScript(ScriptedCmd::Script script) {
  commandFactory = [script](Context&, const std::string&, const std::vector<std::string>&) {
    return std::make_unique<ScriptedCmd>(script);
  };
}

// A StdoutPipe failure returns before Start, wrapped with the "stdout pipe: " prefix.
TEST_F(ExecTest, PipeFailureIsWrapped) {
  UseScript({.pipe_err = base::Error::New("too many open files")});
  Context ctx;
  CollectedOutput got = CollectOutputContext(ctx, 10, "x", {});
  EXPECT_EQ(got.err.Text(), "stdout pipe: too many open files");
}

// Thirteen bytes fit in one read against a bound of 10, so Kill runs once. The next read's
// read_err arrives while discarding and is dropped. The join then holds the limit, the wait error
// and the context error.
TEST_F(ExecTest, ErrorsAreJoinedInOrderAndEachStaysTestable) {
  const base::Error read_err = base::Error::New("read failed");
  const base::Error wait_err = base::Error::New("exit status 2");
  int kills = 0;
  UseScript({.output = "0123456789abc", .read_err = read_err, .wait_err = wait_err, .kills = &kills});
  Context ctx;
  ctx.Cancel();  // ends after Start, as far as the scripted command cares
  CollectedOutput got = CollectOutputContext(ctx, 10, "x", {});
  EXPECT_EQ(got.output, "0123456789");
  EXPECT_EQ(got.err.Text(), "subprocess stdout exceeded limit\nexit status 2\ncontext canceled")
      << "reaching the bound is no read error";
  EXPECT_EQ(kills, 1);

  // "short" stays under the bound, so readBounded returns read_err itself. ctx is still cancelled,
  // so all three members appear, and base::Is finds each one.
  UseScript({.output = "short", .read_err = read_err, .wait_err = wait_err});
  got = CollectOutputContext(ctx, 10, "x", {});
  EXPECT_EQ(got.output, "short");
  EXPECT_EQ(got.err.Text(), "read failed\nexit status 2\ncontext canceled");
  EXPECT_TRUE(base::Is(got.err, read_err));
  EXPECT_TRUE(base::Is(got.err, wait_err));
  EXPECT_TRUE(base::Is(got.err, ErrCanceled));
}

}  // namespace
}  // namespace utils
