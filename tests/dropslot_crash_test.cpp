// The gateway killed at random moments: producers send and batch into one directory while
// dropslot processes are killed with SIGKILL. Every acknowledged record must survive exactly
// once, and the gateway must keep working.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "base/base64.h"
#include "testing/process.h"
#include "testing/queue_files.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace {

constexpr int kWorkers = 6;
constexpr int kTargetKills = 300;

class Producers {
 public:
  explicit Producers(std::string gw) : env_("KRX_MESSAGE_GATEWAY_DIR=" + std::move(gw)) {}

  // Runs one dropslot with input on its standard input; true when it acknowledged (exit 0).
  bool Run(const std::vector<std::string>& args, const std::string& input) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = args;
    std::vector<char*> argp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(env_.data());
    envp.push_back(nullptr);
    pid_t pid;
    if (::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data()) != 0) std::abort();
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    {
      std::lock_guard lock(mu_);
      running_.insert(pid);
    }
    (void)!::write(in[1], input.data(), input.size());  // the child may die before reading it all
    ::close(in[1]);
    int status;
    {
      // Reaped under the lock, so that the killer never signals a recycled process id.
      while (::waitpid(pid, &status, WNOWAIT | WEXITED) < 0 && errno == EINTR) {
      }
      std::lock_guard lock(mu_);
      running_.erase(pid);
      ::waitpid(pid, &status, 0);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Kills one running dropslot, if any; true when it sent the signal.
  bool KillOne(std::mt19937& rng) {
    std::lock_guard lock(mu_);
    if (running_.empty()) return false;
    auto it = running_.begin();
    std::advance(it, rng() % running_.size());
    return ::kill(*it, SIGKILL) == 0;
  }

 private:
  std::string env_;
  std::mutex mu_;
  std::set<pid_t> running_;
};


TEST(DropslotCrashTest, KilledRunsLoseNoAcknowledgedRecord) {
  ::signal(SIGPIPE, SIG_IGN);
  testing_support::TempDir tmp;
  const std::string gw = tmp.Join("gw");
  Producers producers(gw);
  std::mutex mu;
  std::set<std::string> acknowledged;
  std::atomic<bool> stop = false;
  std::atomic<int> kills = 0, runs = 0;

  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; !stop; ++i) {
        std::vector<std::string> ids;
        bool ok;
        if (i % 3 == 2) {
          std::string batch = "[";
          for (int k = 0; k < 4; ++k) {
            ids.push_back("b" + std::to_string(w) + "-" + std::to_string(i) + "-" + std::to_string(k));
            batch += (k ? "," : "") + std::string("{\"method\":\"m") + std::to_string(k % 2) + "\",\"data\":{\"id\":\"" +
                     ids.back() + "\"}}";
          }
          ok = producers.Run({DROPSLOT_BIN, "send-many", "-producer", "p"}, base::EncodeBase64(batch + "]"));
        } else {
          ids.push_back("s" + std::to_string(w) + "-" + std::to_string(i));
          ok = producers.Run({DROPSLOT_BIN, "send", "-method", "m0", "-producer", "p"},
                             base::EncodeBase64("{\"id\":\"" + ids.back() + "\"}"));
        }
        ++runs;
        if (ok) {
          std::lock_guard lock(mu);
          acknowledged.insert(ids.begin(), ids.end());
        }
      }
    });
  }
  std::mt19937 rng(12345);
  // A generous bound: on a loaded machine the runs are slower, and fewer are caught running.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (kills < kTargetKills && std::chrono::steady_clock::now() < deadline) {
    if (producers.KillOne(rng)) {
      ++kills;
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1500));  // the next one at another moment
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  stop = true;
  for (auto& t : workers) t.join();

  // After the crashes the gateway still takes messages.
  ASSERT_TRUE(producers.Run({DROPSLOT_BIN, "send", "-method", "m0", "-producer", "p"},
                            base::EncodeBase64("{\"id\":\"final\"}")));
  acknowledged.insert("final");

  // Reading every file under its final name also checks that none has a partial header.
  std::map<std::string, int> seen;
  size_t records = 0;
  for (const auto& [name, payloads] : testing_support::ReadQueueDirectory(gw)) {
    for (const std::string& p : payloads) {
      ++records;
      size_t at = p.find("\"id\":\"") + 6;
      ++seen[p.substr(at, p.find('"', at) - at)];
    }
  }
  for (const std::string& id : acknowledged) EXPECT_EQ(seen[id], 1) << id;
  auto meta = testing_support::RunProcess({"/usr/bin/jq", "-e", ".files", gw + "/meta.json"});
  EXPECT_EQ(meta.exit_code, 0) << meta.err;
  EXPECT_GE(kills, 100) << "too few runs were killed to show anything";
  std::cout << kills << " runs killed of " << runs << "; " << acknowledged.size() << " acknowledged records checked among "
            << records << " in the files\n";
}

}  // namespace
