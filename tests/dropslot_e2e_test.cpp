// The gateway as producers run it: real processes, the real directory lock, real files.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "testing/process.h"
#include "testing/queue_files.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::ProcessResult;
using testing_support::RunProcess;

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

  testing_support::TempDir tmp_;
  std::string gw_ = tmp_.Join("gw");
};

TEST_F(DropslotTest, SendsWaitForTheLockHolder) {
  std::filesystem::create_directories(gw_);
  int lock = ::open((gw_ + "/.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  std::string inputs[] = {tmp_.Join("in1"), tmp_.Join("in2")};
  testing_support::WriteFileOrDie(inputs[0], "b25l\n");  // "one"
  testing_support::WriteFileOrDie(inputs[1], "dHdv\n");  // "two"
  std::vector<pid_t> senders;
  for (int i = 0; i < 2; ++i) {
    senders.push_back(testing_support::StartProcess(
        {"/bin/sh", "-c", std::string(DROPSLOT_BIN) + " send -method m -producer p" + std::to_string(i) + " < " + inputs[i]},
        Env()));
  }
  // They have had time to start and block; neither may have finished while the lock is held.
  ::usleep(300000);
  for (pid_t pid : senders) EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
  EXPECT_FALSE(std::filesystem::exists(gw_ + "/meta.json"));

  ASSERT_EQ(::flock(lock, LOCK_UN), 0);
  ::close(lock);
  for (pid_t pid : senders) EXPECT_EQ(testing_support::WaitProcess(pid), 0);
  auto index = Index();
  EXPECT_EQ(index["p0.m"].second, 1);
  EXPECT_EQ(index["p1.m"].second, 1);
}

// 32 producers at once, half of them sharing one key so that its files rotate under
// contention: every record lands exactly once and the index counts what the files hold.
TEST_F(DropslotTest, ConcurrentProducersLoseNothing) {
  constexpr int kProducers = 32, kMessages = 100;
  std::vector<pid_t> producers;
  for (int i = 0; i < kProducers; ++i) {
    std::string producer = i % 2 == 0 ? "shared" : "own" + std::to_string(i);
    std::string script = "for j in $(seq 1 " + std::to_string(kMessages) + "); do printf 'msg-" +
                         std::to_string(i) + "-%s' $j | base64 | " + DROPSLOT_BIN +
                         " send -method m -producer " + producer + " || exit 1; done";
    producers.push_back(testing_support::StartProcess({"/bin/sh", "-c", script}, Env()));
  }
  for (pid_t pid : producers) ASSERT_EQ(testing_support::WaitProcess(pid), 0);

  auto files = testing_support::ReadQueueDirectory(gw_);
  std::multiset<std::string> seen;
  for (const auto& [name, records] : files) seen.insert(records.begin(), records.end());
  EXPECT_EQ(seen.size(), size_t{kProducers * kMessages});
  for (int i = 0; i < kProducers; ++i) {
    for (int j = 1; j <= kMessages; ++j) {
      EXPECT_EQ(seen.count("msg-" + std::to_string(i) + "-" + std::to_string(j)), 1u);
    }
  }

  auto index = Index();
  ASSERT_EQ(index.size(), size_t{kProducers / 2 + 1});
  for (const auto& [key, entry] : index) {
    EXPECT_EQ(static_cast<int>(files[entry.first].size()), entry.second) << key;
  }
  EXPECT_EQ(index["shared.m"].second, 600);  // 1600 records: one full file, then 600
  size_t full = 0;
  for (const auto& [name, records] : files) full += records.size() == 1000;
  EXPECT_EQ(full, 1u);
}

TEST_F(DropslotTest, FailureIsOneLineAndExitOne) {
  ProcessResult r = RunProcess(Send("p", "m"), Env(), "not base64!\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: failed to decode base64: illegal base64 data at input byte 3\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
