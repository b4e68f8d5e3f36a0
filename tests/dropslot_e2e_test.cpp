// The gateway as producers run it: real processes, the real directory lock, real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "base/base64.h"
#include "base/format.h"

#include "testing/queue_files.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace {

using base::EncodeBase64;
using testing_support::ProcessResult;
using testing_support::RunProcess;

std::string Record(const std::string& id) { return R"({"id":")" + id + R"("})"; }

class DropslotTest : public ::testing::Test {
 protected:
  std::vector<std::string> Env() { return {"KRX_MESSAGE_GATEWAY_DIR=" + gw_}; }
  std::vector<std::string> Send(const std::string& producer, const std::string& method) {
    return {DROPSLOT_BIN, "send", "-method", method, "-producer", producer};
  }

  // key -> (file_name, objects_in_file) as the index records them.
  std::map<std::string, std::pair<std::string, int>> Index() {
    std::string text = testing_support::ReadFileOrDie(gw_ + "/meta.json");
    std::regex entry("\"([^\"]+)\": \\{\\s*\"file_name\": \"([^\"]+)\",\\s*\"objects_in_file\": (\\d+)");
    std::map<std::string, std::pair<std::string, int>> index;
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
      index[(*it)[1]] = {(*it)[2], std::stoi((*it)[3])};
    }
    return index;
  }

  // Takes the gateway's lock as a running dropslot would; the descriptor releases it.
  int HoldLock() {
    std::filesystem::create_directories(gw_);
    const int fd = ::open((gw_ + "/.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    return fd;
  }

  // Starts a dropslot with base64 of payload on its standard input.
  pid_t Start(std::vector<std::string> args, const std::string& payload) {
    const std::string input = tmp_.Join("in" + std::to_string(inputs_++));
    testing_support::WriteFileOrDie(input, EncodeBase64(payload));
    std::string command = "exec";
    for (const std::string& a : args) command += " '" + a + "'";
    return testing_support::StartProcess({"/bin/sh", "-c", command + " < " + input}, Env());
  }
  pid_t StartSend(const std::string& producer, const std::string& method, const std::string& id) {
    return Start(Send(producer, method), Record(id));
  }
  pid_t StartBatch(const std::string& producer, const std::string& batch) {
    return Start({DROPSLOT_BIN, "send-many", "-producer", producer}, batch);
  }

  // Waits until every one of pids is blocked on the gateway's lock, as /proc/locks lists them:
  // then they have all read their input and wait for nothing but the lock.
  void AwaitLockWaiters(const std::vector<pid_t>& pids) {
    struct stat lock;
    ASSERT_EQ(::stat((gw_ + "/.lock").c_str(), &lock), 0);
    const std::string file = base::Sprintf(" %02x:%02x:%d ", major(lock.st_dev), minor(lock.st_dev), lock.st_ino);
    for (int polls = 0;; ++polls) {
      std::istringstream locks(testing_support::ReadFileOrDie("/proc/locks"));
      size_t waiting = 0;
      for (std::string line; std::getline(locks, line);) {
        waiting += line.find(" -> FLOCK ") != std::string::npos && line.find(file) != std::string::npos;
      }
      if (waiting == pids.size()) return;
      for (pid_t pid : pids) {
        siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
        ASSERT_EQ(info.si_pid, 0) << "producer " << pid << " ended while another held the lock";
      }
      // Only a gateway that hangs before the lock is this slow; the bound keeps the test from hanging.
      ASSERT_LT(polls, 12000) << waiting << " of " << pids.size() << " producers are waiting for the lock";
      ::usleep(10000);
    }
  }

  testing_support::TempDir tmp_;
  std::string gw_ = tmp_.Join("gw");
  int inputs_ = 0;
};

TEST_F(DropslotTest, SendsWaitForTheLockHolder) {
  const int lock = HoldLock();
  std::vector<pid_t> senders = {StartSend("p0", "m", "one"), StartSend("p1", "m", "two")};
  AwaitLockWaiters(senders);
  for (pid_t pid : senders) EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
  EXPECT_FALSE(std::filesystem::exists(gw_ + "/meta.json"));

  ASSERT_EQ(::flock(lock, LOCK_UN), 0);
  ::close(lock);
  for (pid_t pid : senders) EXPECT_EQ(testing_support::WaitProcess(pid), 0);
  auto index = Index();
  EXPECT_EQ(index["p0.m"].second, 1);
  EXPECT_EQ(index["p1.m"].second, 1);
}

// Producers queued on the lock all at once, half of them on one key whose file fills up
// while they wait, and batches among them: every record lands exactly once and the index
// counts what the files hold.
TEST_F(DropslotTest, ConcurrentProducersLoseNothing) {
  constexpr int kProducers = 24;
  // The shared key's file is five records short of full when the producers start.
  std::string fill = "[";
  for (int i = 0; i < 995; ++i)
    fill += std::string(i ? "," : "") + R"({"method":"m","data":)" + Record("fill-" + std::to_string(i)) + "}";
  auto filled = RunProcess({DROPSLOT_BIN, "send-many", "-producer", "shared"}, Env(), EncodeBase64(fill + "]"));
  ASSERT_EQ(filled.exit_code, 0) << filled.err;

  const int lock = HoldLock();
  std::vector<pid_t> producers;
  std::vector<std::string> sent;
  for (int i = 0; i < kProducers; ++i) {
    const std::string id = "msg-" + std::to_string(i);
    if (i % 4 == 3) {  // a batch that writes to the shared key and to one of its own
      sent.insert(sent.end(), {id + "-a", id + "-b"});
      producers.push_back(StartBatch("shared", R"([{"method":"m","data":)" + Record(id + "-a") + "}," +
                                                   R"({"method":"own)" + std::to_string(i) + R"(","data":)" +
                                                   Record(id + "-b") + "}]"));
    } else {
      sent.push_back(id);
      producers.push_back(StartSend(i % 2 == 0 ? "shared" : "own" + std::to_string(i), "m", id));
    }
  }
  AwaitLockWaiters(producers);
  ASSERT_EQ(::flock(lock, LOCK_UN), 0);
  ::close(lock);
  for (pid_t pid : producers) ASSERT_EQ(testing_support::WaitProcess(pid), 0);

  auto files = testing_support::ReadQueueDirectory(gw_);
  std::multiset<std::string> seen;
  for (const auto& [name, records] : files) seen.insert(records.begin(), records.end());
  EXPECT_EQ(seen.size(), 995 + sent.size());
  for (const std::string& id : sent) EXPECT_EQ(seen.count(Record(id)), 1u) << id;

  auto index = Index();
  for (const auto& [key, entry] : index) {
    EXPECT_EQ(static_cast<int>(files[entry.first].size()), entry.second) << key;
  }
  // 995 + 12 sends + 6 batches on the shared key: one full file, then 13 records.
  EXPECT_EQ(index["shared.m"].second, 13);
  size_t full = 0;
  for (const auto& [name, records] : files) full += records.size() == 1000;
  EXPECT_EQ(full, 1u);
}

// The package's gateway directory, 2770 and the group's: two producers of the group, each
// with a umask that keeps the group from writing, send to one key and to another, one after
// the other; every file the gateway made there is the group's to read and write.
TEST_F(DropslotTest, ProducersOfTheDirectorysGroupSendAfterEachOther) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the producers as two users";
  constexpr int kGroup = 61000;
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  std::filesystem::create_directory(gw_);
  ASSERT_EQ(::chown(gw_.c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(gw_.c_str(), 02770), 0);
  auto send_as = [&](int uid, const std::vector<std::string>& args, const std::string& payload) {
    std::vector<std::string> argv = {
        "/bin/sh", "-c", "umask 022; gid=$1; shift; exec setpriv --reuid=\"$0\" --regid=\"$gid\" --clear-groups \"$@\"",
        std::to_string(uid), std::to_string(kGroup)};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, Env(), EncodeBase64(payload));
  };
  const int first = 61001, second = 61002;
  struct Step {
    int uid;
    std::vector<std::string> args;
    std::string payload;
  } steps[] = {
      {first, Send("p", "m"), Record("1")},
      {second, Send("p", "m"), Record("2")},
      {second, Send("p", "n"), Record("3")},
      {first, Send("p", "n"), Record("4")},
      {first,
       {DROPSLOT_BIN, "send-many", "-producer", "p"},
       R"([{"method":"m","data":{"id":"5"}},{"method":"o","data":{"id":"6"}}])"},
      {second, Send("p", "o"), Record("7")},
  };
  for (const Step& step : steps) {
    ProcessResult r = send_as(step.uid, step.args, step.payload);
    ASSERT_EQ(r.exit_code, 0) << "user " << step.uid << ": " << r.err;
  }
  std::multiset<std::string> records;
  for (const auto& [name, file] : testing_support::ReadQueueDirectory(gw_)) records.insert(file.begin(), file.end());
  EXPECT_EQ(records, (std::multiset<std::string>{Record("1"), Record("2"), Record("3"), Record("4"), Record("5"),
                                                 Record("6"), Record("7")}));
  for (const auto& entry : std::filesystem::directory_iterator(gw_)) {
    struct stat st;
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0060, 0060u) << entry.path() << " is " << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(st.st_gid, static_cast<gid_t>(kGroup)) << entry.path();
  }
}

TEST_F(DropslotTest, FailureIsOneLineAndExitOne) {
  ProcessResult r = RunProcess(Send("p", "m"), Env(), "not base64!\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: failed to decode base64: illegal base64 data at input byte 3\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
