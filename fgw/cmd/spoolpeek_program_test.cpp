// The built inspector as operators run it: a real process, under real limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "base/base64.h"
#include "base/unique_fd.h"

#include "fgw/fqueue.h"
#include "fgw/io.h"
#include "fgw/testing/fixtures.h"
#include "testing/run_process.h"
#include "testing/signal_action.h"
#include "testing/temp_dir.h"

namespace spoolpeek {
namespace {

using namespace std::chrono_literals;
using testing_support::ProcessResult;
using testing_support::RunProcess;

// The address sanitizer reserves terabytes of address space for its shadow memory, so under
// a limit on the address space the instrumented program cannot even start.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kAddressSpaceCanBeLimited = false;
#else
constexpr bool kAddressSpaceCanBeLimited = true;
#endif

class SpoolpeekProgramTest : public ::testing::Test {
 protected:
  // A queue file written by the library holding payloads, then the bytes of tail.
  std::string WriteQueue(const std::vector<std::string>& payloads, const std::string& tail = "") {
    auto queue = fgw::NewFQueue(dir_.path(), "agent", "kovrinx_gw", "scan");
    EXPECT_TRUE(queue.has_value());
    auto header = fgw::NewFqueueHeader(1000, 600s, fgw::fixtures::FixedClock);
    EXPECT_TRUE(header.has_value());
    auto file = queue->Create(base::OsFileSystem(), *header);
    EXPECT_TRUE(file.has_value());
    for (const std::string& payload : payloads) EXPECT_FALSE(fgw::WriteFqueueData(**file, {}, payload));
    EXPECT_FALSE(base::WriteAll(**file, tail));
    EXPECT_FALSE((*file)->Close());
    return queue->String();
  }

  // spoolpeek with args, run by /bin/sh after the shell command prefix (a ulimit, say).
  static ProcessResult Spoolpeek(const std::string& prefix, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/bin/sh", "-c", prefix + " && exec \"$0\" \"$@\"", SPOOLPEEK_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, {"TZ=UTC0"});
  }

  // The bytes of a queue file written by WriteQueue.
  std::string WriteQueueBytes(const std::vector<std::string>& payloads) {
    return testing_support::ReadFileOrDie(WriteQueue(payloads));
  }

  static void AppendTo(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    EXPECT_EQ(std::fclose(file), 0);
  }

  testing_support::TempDir dir_;
};

// A length field that claims more than the file holds is a frame cut short, whatever memory
// the claimed size would need: the records before it are listed.
TEST_F(SpoolpeekProgramTest, FrameLongerThanTheFileIsACutFrameUnderAMemoryLimit) {
  if (!kAddressSpaceCanBeLimited) GTEST_SKIP() << "the sanitized program cannot run under ulimit -v";
  std::string claim(fgw::FrameHeaderSize, '\x7E');
  fgw::EncodeBigEndian32(claim.data() + 1, fgw::MaxDataSize);
  const std::string path = WriteQueue({"hello"}, claim + "abc");  // 41 bytes in all
  ProcessResult r = Spoolpeek("ulimit -v 12000", {"-header=false", "-file", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "#1 offset=21 length=11\nhello\nTotal messages: 1\n");
  EXPECT_EQ(r.err, "");
}

// A record too large for the memory the process may use ends the listing with one line that
// says so, after the records before it, and exit code 1; the same record as stored, which
// needs less memory, is listed.
TEST_F(SpoolpeekProgramTest, RecordTooLargeForTheMemoryLimitIsOneErrorLine) {
  if (!kAddressSpaceCanBeLimited) GTEST_SKIP() << "the sanitized program cannot run under ulimit -v";
  const std::string big = "{\"a\":\"" + std::string(fgw::MaxDataSize - 8, 'x') + "\"}";
  const std::string path = WriteQueue({"[1]", big});

  ProcessResult pretty = Spoolpeek("ulimit -v 40000", {"-header=false", "-file", path});
  EXPECT_EQ(pretty.exit_code, 1);
  EXPECT_EQ(pretty.out, "#1 offset=21 length=9\n[\n  1\n]\n");
  EXPECT_EQ(pretty.err,
            "failed to list record at offset 30: failed to indent a payload of 10485760 bytes: "
            "out of memory\n");

  ProcessResult stored = Spoolpeek("ulimit -v 40000", {"-header=false", "-pretty=false", "-file", path});
  EXPECT_EQ(stored.exit_code, 0) << stored.err;
  EXPECT_EQ(stored.out, "#1 offset=21 length=9\n[1]\n#2 offset=30 length=10485766\n" + big + "\nTotal messages: 2\n");
  EXPECT_EQ(stored.err, "");
}

// A spoolpeek started with args and left running, its standard output and error read as
// they come. Nothing here waits for a time: WaitFor waits for a text, with a deadline after
// which the test fails saying what it waited for.
class RunningSpoolpeek {
 public:
  explicit RunningSpoolpeek(const std::vector<std::string>& args) {
    int out_pipe[2], err_pipe[2];
    EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    out_ = base::UniqueFd(out_pipe[0]);
    err_ = base::UniqueFd(err_pipe[0]);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<std::string> argv = {SPOOLPEEK_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c_argv;
    for (std::string& arg : argv) c_argv.push_back(arg.data());
    c_argv.push_back(nullptr);
    std::string tz = "TZ=UTC0";
    char* env[] = {tz.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, SPOOLPEEK_BIN, &actions, nullptr, c_argv.data(), env), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
  }
  ~RunningSpoolpeek() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Reads until the output holds text; false, with a failure, after the deadline.
  bool WaitFor(const std::string& text) { return WaitIn(out, text); }
  // The same for the error output.
  bool WaitForError(const std::string& text) { return WaitIn(err, text); }

  int Signal(int signal) { return ::kill(pid_, signal); }

  // Sends signal (0: none) and waits for the program to end; its exit code, and all of
  // its output read. One that has not ended after the deadline is killed, and the test fails
  // at once rather than when ctest gives up on the whole binary.
  int End(int signal) {
    if (signal != 0) ::kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (out_.valid() || err_.valid()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) {
        ADD_FAILURE() << "spoolpeek did not end within 60 s; it printed \"" << out << "\" and on its error output \""
                      << err << "\"";
        ::kill(pid_, SIGKILL);
        break;
      }
    }
    // Both streams end only when the program does, or when it was killed.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string out, err;

 private:
  bool WaitIn(const std::string& stream, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (stream.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) {
        ADD_FAILURE() << "waited 60 s for spoolpeek to print \"" << text << "\"; it printed \"" << out
                      << "\" and on its error output \"" << err << "\"";
        return false;
      }
    }
    return true;
  }

  // Takes what either stream has; false when both have ended or nothing came in time.
  bool ReadSome(int timeout_ms) {
    struct pollfd fds[2] = {{out_.get(), POLLIN, 0}, {err_.get(), POLLIN, 0}};
    if (!out_.valid() && !err_.valid()) return false;
    if (::poll(fds, 2, timeout_ms) <= 0) return false;
    Take(fds[0], out_, out);
    Take(fds[1], err_, err);
    return true;
  }
  static void Take(const struct pollfd& fd, base::UniqueFd& stream, std::string& into) {
    if (!(fd.revents & (POLLIN | POLLHUP))) return;
    char buf[4096];
    const ssize_t n = ::read(stream.get(), buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
    } else {
      stream.Reset();
    }
  }

  pid_t pid_ = -1;
  base::UniqueFd out_, err_;
};

class FollowTest : public SpoolpeekProgramTest {
 protected:
  // One message through the real gateway, as a producer sends it.
  void Send(const std::string& payload) {
    ProcessResult r = RunProcess({DROPSLOT_BIN, "send", "-method", "m", "-producer", "p"},
                                 {"KRX_MESSAGE_GATEWAY_DIR=" + dir_.path()}, base::EncodeBase64(payload));
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // A batch of n messages {"n":first}, {"n":first+1}, ... through the real gateway.
  void SendMany(int first, int n) {
    std::string batch = "[";
    for (int i = first; i < first + n; ++i) {
      batch += (i > first ? "," : "") + std::string("{\"method\":\"m\",\"data\":{\"n\":") + std::to_string(i) + "}}";
    }
    ProcessResult r = RunProcess({DROPSLOT_BIN, "send-many", "-producer", "p"},
                                 {"KRX_MESSAGE_GATEWAY_DIR=" + dir_.path()}, base::EncodeBase64(batch + "]"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // The file that the gateway's index names for p.m.
  std::string CurrentFile() {
    const std::string meta = testing_support::ReadFileOrDie(dir_.Join("meta.json"));
    const size_t name = meta.find("p.kovrinx_gw.m.");
    EXPECT_NE(name, std::string::npos) << meta;
    return dir_.Join(meta.substr(name, meta.find('"', name) - name));
  }
  std::string QueueFile() {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().extension() == ".log") return entry.path().string();
    }
    ADD_FAILURE() << "no queue file in " << dir_.path();
    return "";
  }
};

TEST_F(FollowTest, ListsRecordsAsTheGatewayAppendsThemUntilSigterm) {
  Send("{\"n\":1}");
  const std::string path = QueueFile();
  RunningSpoolpeek follower({"-follow", "-header=false", "-pretty=false", "-file", path});
  ASSERT_TRUE(follower.WaitFor("#1 offset=21 length=13\n{\"n\":1}\n"));
  Send("{\"n\":2}");
  ASSERT_TRUE(follower.WaitFor("#2 offset=34 length=13\n{\"n\":2}\n"));
  Send("{\"n\":3}");
  ASSERT_TRUE(follower.WaitFor("#3 offset=47 length=13\n"));
  EXPECT_EQ(follower.End(SIGTERM), 0);
  EXPECT_EQ(follower.out,
            "#1 offset=21 length=13\n{\"n\":1}\n#2 offset=34 length=13\n{\"n\":2}\n"
            "#3 offset=47 length=13\n{\"n\":3}\nTotal messages: 3\n");
  EXPECT_EQ(follower.err, "");
}

// A background job of a shell has SIGINT ignored, and must keep running through one.
TEST_F(FollowTest, SignalThatTheParentIgnoredStaysIgnored) {
  Send("a");
  const std::string path = QueueFile();
  testing_support::ScopedSignalAction ignore_interrupt(SIGINT, SIG_IGN);  // for the follower to inherit
  RunningSpoolpeek follower({"-follow", "-header=false", "-file", path});
  ASSERT_TRUE(follower.WaitFor("#1 offset=21 length=7\na\n"));
  EXPECT_EQ(follower.Signal(SIGINT), 0);
  Send("b");  // a SIGINT taken as a stop would have ended it before it lists this one
  ASSERT_TRUE(follower.WaitFor("#2 offset=28 length=7\nb\n"));
  EXPECT_EQ(follower.End(SIGTERM), 0);
  EXPECT_EQ(follower.err, "");
}

TEST_F(FollowTest, JsonLinesAndLimit) {
  Send("{\"n\":1}");
  const std::string path = QueueFile();
  RunningSpoolpeek follower({"-follow", "-json", "-limit", "2", "-file", path});
  ASSERT_TRUE(follower.WaitFor("\"record\":1}\n"));
  Send("[2]");
  EXPECT_EQ(follower.End(0), 0);  // the second record is the last one asked for
  EXPECT_NE(follower.out.find("{\"file\":\"" + path + "\",\"length\":9,\"offset\":34,\"payload\":[2],\"record\":2}\n"),
            std::string::npos)
      << follower.out;
  EXPECT_EQ(follower.err, "");
}

// A frame that the writer has not finished is waited for, not reported; it is reported when
// the file goes before it is finished.
TEST_F(FollowTest, TornFrameIsWaitedForUntilTheFileIsRemoved) {
  const std::string path = WriteQueue({"a"});  // no gateway's index names a next file
  std::string frame = std::string("\x7E\0\0\0\x05\x7E", 6) + "hello";
  AppendTo(path, frame.substr(0, 8));
  RunningSpoolpeek follower({"-follow", "-header=false", "-file", path});
  ASSERT_TRUE(follower.WaitFor("#1 offset=21 length=7\na\n"));
  AppendTo(path, frame.substr(8));
  ASSERT_TRUE(follower.WaitFor("#2 offset=28 length=11\nhello\n"));
  AppendTo(path, frame.substr(0, 3));
  std::filesystem::remove(path);
  EXPECT_EQ(follower.End(0), 0);
  EXPECT_EQ(follower.out, "#1 offset=21 length=7\na\n#2 offset=28 length=11\nhello\nTotal messages: 2\n");
  EXPECT_EQ(follower.err, "torn frame at offset 39\nstopped following: " + path + " was removed\n");
}

TEST_F(FollowTest, EndsWhenTheFileIsRenamedOrReplacedOutsideAGatewayDirectory) {
  const std::string path = WriteQueue({"a"});
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string said;
  } cases[] = {
      {"renamed", [&] { std::filesystem::rename(path, path + ".old"); }, " was renamed\n"},
      {"replaced",
       [&] {
         testing_support::WriteFileOrDie(path + "_tmp", "");
         std::filesystem::rename(path + "_tmp", path);
       },
       " was replaced by another file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::WriteFileOrDie(path, WriteQueueBytes({"a"}));
    RunningSpoolpeek follower({"-follow", "-header=false", "-file", path});
    ASSERT_TRUE(follower.WaitFor("#1 offset=21 length=7\na\n"));
    c.change();
    EXPECT_EQ(follower.End(0), 0);
    EXPECT_EQ(follower.out, "#1 offset=21 length=7\na\nTotal messages: 1\n");
    EXPECT_EQ(follower.err, "stopped following: " + path + c.said);
  }
}

// The stream of a producer and method goes on into the file that the gateway makes current
// when the followed one is full: from its first record, numbered on, its header first, and
// said in one line; -dir with -producer and -method starts at the key's current file.
TEST_F(FollowTest, GoesOnIntoTheNextFileWhenTheFollowedOneIsFull) {
  SendMany(1, 999);
  Send("{\"n\":1000}");
  const std::string full = CurrentFile();
  RunningSpoolpeek follower({"-follow", "-pretty=false", "-dir", dir_.path(), "-producer", "p", "-method", "m"});
  ASSERT_TRUE(follower.WaitFor("#1000 offset=14898 length=16\n{\"n\":1000}\n"));
  SendMany(1001, 2);
  const std::string next = CurrentFile();
  ASSERT_NE(next, full);
  ASSERT_TRUE(follower.WaitFor("#1002 offset=37 length=16\n{\"n\":1002}\n"));
  EXPECT_EQ(follower.End(SIGTERM), 0);
  EXPECT_EQ(follower.err, full + " is full: following p.m in " + next + "\n");
  const std::string tail = "#1000 offset=14898 length=16\n{\"n\":1000}\nFile: " + next + "\nProducer: p\n";
  const size_t at = follower.out.find(tail);
  ASSERT_NE(at, std::string::npos) << follower.out.substr(follower.out.size() - 600);
  EXPECT_NE(follower.out.find("#999 offset=14883 length=15\n{\"n\":999}\n"), std::string::npos);
  EXPECT_EQ(follower.out.substr(follower.out.find("#1001 ")),
            "#1001 offset=21 length=16\n{\"n\":1001}\n#1002 offset=37 length=16\n{\"n\":1002}\n"
            "Total messages: 1002\n");
  EXPECT_EQ(follower.out.substr(0, 6 + full.size()), "File: " + full);
}

// One batch that fills the followed file and the next one goes on into a third: the index
// names only that, and the one between is listed too, whole and in its place.
TEST_F(FollowTest, ListsTheFilesThatOneBatchFillsInTurn) {
  SendMany(1, 1);
  const std::string first = CurrentFile();
  RunningSpoolpeek follower(
      {"-follow", "-json", "-header=false", "-dir", dir_.path(), "-producer", "p", "-method", "m"});
  ASSERT_TRUE(follower.WaitFor("\"record\":1}\n"));
  SendMany(2, 2500);  // 999 into the first file, 1000 into a second, 501 into a third
  const std::string last = CurrentFile();
  ASSERT_TRUE(follower.WaitFor("\"record\":2501}\n"));
  EXPECT_EQ(follower.End(SIGTERM), 0);
  std::vector<std::string> files;
  int record = 0;
  for (size_t at = 0, end; (end = follower.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = follower.out.substr(at, end - at);
    ++record;
    ASSERT_NE(
        line.find("\"payload\":{\"n\":" + std::to_string(record) + "},\"record\":" + std::to_string(record) + "}"),
        std::string::npos)
        << line;
    const std::string file = line.substr(9, line.find('"', 9) - 9);
    if (files.empty() || files.back() != file) files.push_back(file);
  }
  EXPECT_EQ(record, 2501);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], first);
  EXPECT_EQ(files[2], last);
  EXPECT_EQ(follower.err, first + " is full: following p.m in " + files[1] + "\n" + files[1] +
                              " is full: following p.m in " + last + "\n");
}

// An expired file is made new by the gateway's next write; the listing goes on in the file
// the index then names, from its first record, without a record lost or shown twice.
TEST_F(FollowTest, GoesOnWhenTheGatewayReplacesAnExpiredFile) {
  Send("a");
  const std::string path = CurrentFile();
  testing_support::WriteFileOrDie(path, WriteQueueBytes({"a", "b"}));  // made long ago: outdated
  RunningSpoolpeek follower({"-follow", "-json", "-header=false", "-pretty=false", "-file", path});
  ASSERT_TRUE(follower.WaitFor("\"payload\":\"b\",\"record\":2}\n"));
  Send("c");
  const std::string next = CurrentFile();
  ASSERT_TRUE(follower.WaitFor("\"payload\":\"c\",\"record\":3}\n"));
  EXPECT_EQ(follower.End(SIGTERM), 0);
  EXPECT_EQ(follower.out, "{\"file\":\"" + path + "\",\"length\":7,\"offset\":21,\"payload\":\"a\",\"record\":1}\n" +
                              "{\"file\":\"" + path +
                              "\",\"length\":7,\"offset\":28,\"payload\":\"b\",\"record\":2}\n" + "{\"file\":\"" +
                              next + "\",\"length\":7,\"offset\":21,\"payload\":\"c\",\"record\":3}\n");
  // The gateway makes the new file under the same name or another: the line says which.
  EXPECT_EQ(follower.err, path + (next == path ? " was replaced by the gateway" : " has expired") +
                              ": following p.m in " + next + "\n");
}

// A file cut short under the listing is said, and what is appended at its new end is listed.
TEST_F(FollowTest, FileCutShortIsSaidAndListedOnFromItsNewEnd) {
  const std::string path = WriteQueue({"a", "bb", "ccc"});  // frames at 21, 28 and 36
  RunningSpoolpeek follower({"-follow", "-header=false", "-file", path});
  ASSERT_TRUE(follower.WaitFor("#3 offset=36 length=9\nccc\n"));
  std::filesystem::resize_file(path, 28);
  ASSERT_TRUE(follower.WaitForError("was cut to 28 bytes"));
  AppendTo(path, std::string("\x7E\0\0\0\x01\x7E", 6) + "d");
  ASSERT_TRUE(follower.WaitFor("#4 offset=28 length=7\nd\n"));
  EXPECT_EQ(follower.End(SIGTERM), 0);
  EXPECT_EQ(follower.err, path + " was cut to 28 bytes: listing on from there\n");
}

}  // namespace
}  // namespace spoolpeek
