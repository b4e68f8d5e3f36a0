// The forwarder against a real nats-server with JetStream, with the real gateway as the
// producer: every record arrives once and in order per key, through crashes of the forwarder,
// an outage of the broker and damaged queue files.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/base64.h"
#include "base/format.h"
#include "base/fs/filesystem.h"
#include "fgw/fqueue.h"
#include "fgw/gateway_dir.h"
#include "fgw/io.h"
#include "spoolship/broker_test_support.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace {

using spoolship_testing::NatsServer;
using spoolship_testing::ReadStream;
using spoolship_testing::StoredMessage;
using spoolship_testing::StreamCount;
using testing_support::ProcessResult;
using testing_support::RunProcess;

constexpr char kStream[] = "GW";

class SpoolshipBrokerTest : public ::testing::Test {
 protected:
  // The gateway directory is there before the forwarder starts, as the package makes it.
  void SetUp() override {
    ASSERT_FALSE(base::OsFileSystem().MkdirAll(gw_, 0755));
    server_ = std::make_unique<NatsServer>(tmp_.path());
  }

  // Records numbered from the key's count so far, "METHOD-N", written by the real gateway in
  // one batch per call.
  void Produce(const std::string& producer, const std::vector<std::pair<std::string, int>>& counts) {
    std::string batch = "[";
    for (const auto& [method, count] : counts) {
      int& next = produced_[producer + "." + method];
      for (int i = 0; i < count; ++i, ++next) {
        if (batch.size() > 1) batch += ",";
        batch += base::Sprintf(R"({"method":"%s","data":{"s":"%s-%d"}})", method, method, next);
      }
    }
    ProcessResult r = RunProcess({DROPSLOT_BIN, "send-many", "-producer", producer}, {"KRX_MESSAGE_GATEWAY_DIR=" + gw_},
                                 base::EncodeBase64(batch + "]"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  int Produced() const {
    int total = 0;
    for (const auto& [_, n] : produced_) total += n;
    return total;
  }

  std::vector<std::string> Args(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {SPOOLSHIP_BIN, "-dir",         gw_,       "-pos-dir", pos_,
                                     "-server",     server_->Url(), "-stream", kStream};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // A following forwarder whose diagnostics go to the file log_, started so far that it
  // takes SIGTERM as the request to stop.
  pid_t StartFollowing() {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>>" + log_};
    for (const std::string& a : Args()) argv.push_back(a);
    const pid_t pid = testing_support::StartProcess(argv);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!BlocksSigterm(pid)) {
      EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "spoolship never blocked SIGTERM";
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pid;
  }

  static bool BlocksSigterm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (!line.starts_with("SigBlk:")) continue;
      const uint64_t mask = std::stoull(line.substr(7), nullptr, 16);
      // The shell that runs it blocks nothing; once it is spoolship, the bit stays.
      return mask & (uint64_t{1} << (SIGTERM - 1));
    }
    return false;
  }

  void AwaitStored(uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (StreamCount(server_->Url(), kStream) < count) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "the stream never held " << count << " messages; spoolship said: " << testing_support::ReadFileOrDie(log_);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Until the forwarder's position files say that it has forwarded everything: the stream
  // may hold every record before that, when the forwarder sends again what it sent before
  // it was killed, and the broker drops those.
  void AwaitCaughtUp() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Unread() != 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the positions never reached the ends of the files";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Every record that the gateway took is in the stream once, in the order of its key.
  void ExpectEveryRecordOnceInOrder() {
    std::map<std::string, int> next;
    const std::vector<StoredMessage> stored = ReadStream(server_->Url(), kStream);
    for (const StoredMessage& m : stored) {
      // kovrinx.gw.PRODUCER.METHOD carries {"s":"METHOD-N"}
      const std::string key = m.subject.substr(std::string("kovrinx.gw.").size());
      const size_t dash = m.payload.rfind('-');
      ASSERT_NE(dash, std::string::npos) << m.payload;
      const int n = std::stoi(m.payload.substr(dash + 1));
      ASSERT_EQ(n, next[key]) << "in " << m.subject << ": " << m.payload;
      ++next[key];
      EXPECT_EQ(m.id.substr(m.id.rfind(':') + 1), m.offset);
    }
    EXPECT_EQ(next, produced_);
    EXPECT_EQ(stored.size(), static_cast<size_t>(Produced()));
  }

  // What the inspector counts as unread by the forwarder, over every file.
  int Unread() {
    ProcessResult r = RunProcess({SPOOLPEEK_BIN, "-dir", gw_, "-pos-dir", pos_});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_NE(line.find("UNREAD"), std::string::npos) << r.out;
    int unread = 0;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::vector<std::string> columns{std::istream_iterator<std::string>(words), {}};
      EXPECT_GE(columns.size(), 9u) << line;
      if (columns.size() >= 9) unread += std::stoi(columns[8]);  // FILE ... CURRENT UNREAD
    }
    return unread;
  }

  testing_support::TempDir tmp_;
  std::string gw_ = tmp_.Join("gw"), pos_ = tmp_.Join("pos"), log_ = tmp_.Join("spoolship.log");
  std::unique_ptr<NatsServer> server_;
  std::map<std::string, int> produced_;
};

TEST_F(SpoolshipBrokerTest, EveryRecordOfSeveralKeysWithRolloversArrivesOnceInOrder) {
  for (int round = 0; round < 5; ++round) Produce("alpha", {{"m1", 500}, {"m2", 240}});
  Produce("beta", {{"m1", 300}});
  ProcessResult r = RunProcess(Args({"-once"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ExpectEveryRecordOnceInOrder();
  EXPECT_EQ(Unread(), 0);

  // Run again, it finds nothing new to send.
  r = RunProcess(Args({"-once"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ExpectEveryRecordOnceInOrder();
}

TEST_F(SpoolshipBrokerTest, KilledWhileTheGatewayTakesRecordsLosesNoneAndRepeatsNone) {
  std::thread producer([&] {
    for (int batch = 0; batch < 12; ++batch) Produce("alpha", {{"m1", 150}, {"m2", 100}});
  });
  pid_t forwarder = StartFollowing();
  // Killed once at least these many records are acknowledged: before, across and after the
  // files roll over.
  for (uint64_t acknowledged : {400u, 1100u, 2300u}) {
    AwaitStored(acknowledged);
    ::kill(forwarder, SIGKILL);
    EXPECT_EQ(testing_support::WaitProcess(forwarder), 128 + SIGKILL);
    forwarder = StartFollowing();
  }
  producer.join();
  AwaitCaughtUp();
  ::kill(forwarder, SIGTERM);
  EXPECT_EQ(testing_support::WaitProcess(forwarder), 0) << testing_support::ReadFileOrDie(log_);
  ExpectEveryRecordOnceInOrder();
  EXPECT_EQ(Unread(), 0);
}

TEST_F(SpoolshipBrokerTest, RecordsTakenWhileTheBrokerIsDownArriveWhenItIsBack) {
  Produce("alpha", {{"m1", 200}});
  const pid_t forwarder = StartFollowing();
  AwaitStored(200);
  server_->Stop();
  Produce("alpha", {{"m1", 300}});
  Produce("beta", {{"m2", 50}});
  server_->Restart();
  AwaitCaughtUp();
  ::kill(forwarder, SIGTERM);
  EXPECT_EQ(testing_support::WaitProcess(forwarder), 0);
  ExpectEveryRecordOnceInOrder();
  EXPECT_EQ(Unread(), 0);
}

// A queue file of the gateway, written here so that its frames can be damaged on purpose.
void WriteQueueFile(const std::string& dir, const std::string& producer, const std::string& method, fgw::Clock clock,
                    int first, int count, const std::string& tail) {
  base::FileSystem& fs = base::OsFileSystem();
  auto queue = fgw::NewFQueue(dir, producer, fgw::kGatewayDest, method);
  ASSERT_TRUE(queue.has_value());
  auto header = fgw::NewFqueueHeader(1000, std::chrono::seconds(600), clock);
  ASSERT_TRUE(header.has_value());
  auto file = queue->Create(fs, *header);
  ASSERT_TRUE(file.has_value()) << file.error().Text();
  std::array<char, 64> scratch;
  for (int i = first; i < first + count; ++i) {
    ASSERT_FALSE(fgw::WriteFqueueData(**file, scratch, base::Sprintf(R"({"s":"%s-%d"})", method, i)));
  }
  ASSERT_FALSE(base::WriteAll(**file, tail));
  ASSERT_FALSE((*file)->Close());
}

TEST_F(SpoolshipBrokerTest, DamagedAndTornFramesStopTheirFileOnlyAndAreReportedOnce) {
  auto earlier = +[] { return std::chrono::system_clock::now() - std::chrono::seconds(20); };
  auto later = +[] { return std::chrono::system_clock::now() - std::chrono::seconds(10); };
  const std::string damaged("\x7f\x00\x00\x00\x02\x7exx", 8);  // first marker wrong
  // alpha.m1: three records and a damaged frame, then a newer file with two more.
  WriteQueueFile(gw_, "alpha", "m1", earlier, 0, 3, damaged + std::string("\x7e\x00\x00\x00\x01\x7ey", 7));
  WriteQueueFile(gw_, "alpha", "m1", later, 3, 2, "");
  // alpha.m2: the current file ends in a torn frame, which a writer may still finish.
  WriteQueueFile(gw_, "alpha", "m2", later, 0, 2, std::string("\x7e\x00\x00", 3));
  // beta.m1: its current file is damaged; nothing after the damage goes.
  WriteQueueFile(gw_, "beta", "m1", later, 0, 4, damaged);
  // gamma.m1: a writer died in its older file's last frame; the newer file goes on.
  WriteQueueFile(gw_, "gamma", "m1", earlier, 0, 1, std::string("\x7e\x00\x00\x00\x09\x7e{\"s\"", 10));
  WriteQueueFile(gw_, "gamma", "m1", later, 1, 1, "");
  produced_ = {{"alpha.m1", 5}, {"alpha.m2", 2}, {"beta.m1", 4}, {"gamma.m1", 2}};

  ProcessResult r = RunProcess(Args({"-once"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ExpectEveryRecordOnceInOrder();
  std::vector<std::string> lines;
  std::istringstream err(r.err);
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  std::sort(lines.begin(), lines.end());
  EXPECT_NE(lines[0].find("alpha.kovrinx_gw.m1."), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(": damaged record at offset 75: unexpected EOF; the rest of the file is not forwarded"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("beta.kovrinx_gw.m1."), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(": damaged record at offset 93: unexpected EOF;"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("gamma.kovrinx_gw.m1."), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find(": torn record at offset 39: unexpected EOF; the rest of the file is not forwarded"),
            std::string::npos)
      << lines[2];
  EXPECT_EQ(Unread(), 0);
}

TEST_F(SpoolshipBrokerTest, OneForwarderAtATimeOnAPositionDirectory) {
  Produce("alpha", {{"m1", 3}});
  const pid_t forwarder = StartFollowing();
  ProcessResult r = RunProcess(Args({"-once"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "another spoolship forwards with the positions in " + pos_ + "\n");
  ::kill(forwarder, SIGTERM);
  EXPECT_EQ(testing_support::WaitProcess(forwarder), 0);
}

TEST_F(SpoolshipBrokerTest, OnceGivesUpWithOneLineWhenTheBrokerStaysAway) {
  Produce("alpha", {{"m1", 3}});
  server_->Stop();
  ProcessResult r = RunProcess(Args({"-once", "-timeout", "1s"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("failed to forward to the broker within 1s: not connected to nats://127.0.0.1:"))
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

  r = RunProcess(Args({"-dir", tmp_.Join("missing"), "-once"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "failed to watch " + tmp_.Join("missing") + ": inotify_add_watch " + tmp_.Join("missing") +
                       ": no such file or directory\n");
}

}  // namespace
